#include "guard.h"

#include <glib.h>

namespace pv {

const std::vector<std::string>& window_web_hosts() {
    static const std::vector<std::string> none;
    return none;
}

NavDecision decide_navigation(const shell::Url& url, const std::vector<std::string>& link_scope) {
    const std::string& s = url.scheme;
    if (s == shell::PAGE_SCHEME) {
        if (shell::is_page_origin(url)) return NavDecision::Allow;
        // Another host under the page scheme is another site, never served here.
        // The own host with a port or in other letters is nobody's: refused.
        bool ours = g_ascii_strcasecmp(url.host.c_str(), std::string(shell::PAGE_HOST).c_str()) == 0;
        return url.has_host && !ours ? NavDecision::OpenOutside : NavDecision::Refuse;
    }
    // Blank, data and blob documents would replace the program's page with one
    // that has no bridge and no way back.
    if (s == "about" || s == "data" || s == "blob") return NavDecision::Refuse;
    // Every web page goes to the browser, local servers and loopback addresses
    // included: a page the window showed in place of the program's would leave
    // no way back but a restart.
    if (s == "http" || s == "https") return NavDecision::OpenOutside;
    // Mail, telephone and the like go to the system when the link scope names
    // them; anything else would only end on the engine's error page.
    return shell::link_in_scope(link_scope, url.text) ? NavDecision::OpenOutside : NavDecision::Refuse;
}

NavDecision decide_new_window(const shell::Url& url) {
    // The same reading as for the window itself, without the link scope: web
    // addresses go to the browser, nothing else goes anywhere.
    return decide_navigation(url, {}) == NavDecision::OpenOutside ? NavDecision::OpenOutside : NavDecision::Refuse;
}

std::string outside_address(const shell::Url& url) {
    if (url.scheme == shell::PAGE_SCHEME) return "https" + url.text.substr(shell::PAGE_SCHEME.size());
    return url.text;
}

bool guard_navigation(shell::App& app, const shell::Url& url) {
    switch (decide_navigation(url, app.context().grants.link_scope)) {
    case NavDecision::Allow: return true;
    case NavDecision::OpenOutside: (void)app.opener().open(outside_address(url)); return false; // a failure changes nothing
    case NavDecision::Refuse: return false;
    }
    return false;
}

void guard_new_window(shell::App& app, const shell::Url& url) {
    if (decide_new_window(url) == NavDecision::OpenOutside) (void)app.opener().open(outside_address(url));
}

} // namespace pv
