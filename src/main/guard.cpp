#include "guard.h"

namespace pv {

NavDecision decide_navigation(const shell::Url& url) {
    const std::string& s = url.scheme;
    if (s == "blob" || s == "data" || s == "about" || s == shell::PAGE_SCHEME) return NavDecision::Allow;
    if (!url.has_host) return NavDecision::Allow;
    const std::string& h = url.host;
    static const std::string suffix = ".localhost";
    if (h == "localhost" ||
        (h.size() > suffix.size() && h.compare(h.size() - suffix.size(), suffix.size(), suffix) == 0))
        return NavDecision::Allow;
    if (s == "http" || s == "https") return NavDecision::OpenOutside;
    return NavDecision::Allow;
}

bool guard_navigation(shell::App& app, const shell::Url& url) {
    if (decide_navigation(url) == NavDecision::Allow) return true;
    (void)app.opener().open(url.text); // a failure changes nothing
    return false;
}

} // namespace pv
