#include <glib.h>

#include "shell.h"

namespace shell {

// The engine hands over addresses it has already normalised by the URL
// Standard. Those may hold what a strict RFC 3986 reading refuses (a '%' not
// followed by two hex digits in a path, query or user name), so the address is
// split leniently, without decoding; what cannot be split at all is refused.
std::optional<Url> parse_url(std::string_view text) {
    std::string s(text);
    gchar *scheme = nullptr, *host = nullptr;
    gint port = -1;
    if (!g_uri_split(s.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS | G_URI_FLAGS_PARSE_RELAXED),
                     &scheme, nullptr, &host, &port, nullptr, nullptr, nullptr, nullptr)) {
        return std::nullopt;
    }
    Url u;
    u.text = s;
    if (scheme) {
        gchar* low = g_ascii_strdown(scheme, -1);
        u.scheme = low;
        g_free(low);
    }
    u.port = port;
    if (host && *host) {
        u.has_host = true;
        u.host = host;
        if (u.scheme == "http" || u.scheme == "https") {
            gchar* low = g_ascii_strdown(host, -1);
            u.host = low;
            g_free(low);
        }
        if (u.host.find(':') != std::string::npos && u.host.front() != '[') u.host = "[" + u.host + "]";
    }
    g_free(scheme);
    g_free(host);
    if (u.scheme.empty()) return std::nullopt;
    // The splitter decodes escapes in a host; the engine keeps them in hosts of
    // schemes other than http and https ("app://%6c%6f..." is not "app://lo...").
    if (u.has_host && u.scheme != "http" && u.scheme != "https") {
        std::string_view t(s);
        auto start = t.find("//");
        if (start != std::string_view::npos) {
            std::string_view authority = t.substr(start + 2);
            authority = authority.substr(0, authority.find_first_of("/?#"));
            if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
            if (authority.find('%') != std::string_view::npos) {
                if (authority.front() != '[') authority = authority.substr(0, authority.rfind(':'));
                u.host = std::string(authority);
            }
        }
    }
    // Web addresses always name a host; one without is not a web address at all.
    if ((u.scheme == "http" || u.scheme == "https") && !u.has_host) return std::nullopt;
    return u;
}

bool is_page_origin(const Url& url) {
    return url.scheme == PAGE_SCHEME && url.host == PAGE_HOST && url.port < 0;
}

bool document_allowed(const std::vector<std::string>& web_hosts, const Url& url) {
    if (is_page_origin(url)) return true;
    if (url.scheme != "http" && url.scheme != "https") return false;
    const std::string& h = url.host;
    for (const std::string& w : web_hosts) {
        if (w.empty()) continue;
        if (w.front() != '.') {
            if (h == w) return true;
        } else if (h.size() > w.size() && h.compare(h.size() - w.size(), w.size(), w) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace shell
