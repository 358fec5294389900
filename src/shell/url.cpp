#include <glib.h>

#include "shell.h"

namespace shell {

std::optional<Url> parse_url(std::string_view text) {
    std::string s(text);
    GError* err = nullptr;
    GUri* uri = g_uri_parse(s.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), &err);
    if (!uri) {
        g_clear_error(&err);
        return std::nullopt;
    }
    Url u;
    u.text = s;
    gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
    u.scheme = scheme;
    g_free(scheme);
    const char* host = g_uri_get_host(uri);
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
    g_uri_unref(uri);
    return u;
}

} // namespace shell
