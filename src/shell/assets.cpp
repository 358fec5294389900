/*
 * Serves the program's own pages from its bundled assets. register_page_scheme hands every request
 * for PAGE_SCHEME to on_page_request and marks the scheme secure and CORS-enabled. on_page_request
 * refuses any URI outside the program's origin, then asks serve_asset for the asset. serve_asset
 * strips the query and fragment, percent-decodes the path and tries a fixed list of candidate
 * keys. respond then streams the body back with a content type and an Access-Control-Allow-Origin
 * header naming only that origin.
 */
#include "assets.h"

#include "test_hooks.h"

namespace shell {

std::string page_origin() {
    return std::string(PAGE_SCHEME) + "://" + std::string(PAGE_HOST);
}

namespace {

// Percent-decodes; invalid UTF-8 in the result becomes U+FFFD.
std::string decode_path(std::string_view in) {
    std::string raw;
    raw.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < in.size(); ++i) {
        // A '%' needs two more characters and both must be hex digits; otherwise it is kept as it
        // is, so "%zz" or a trailing "%4" stay literal, while "a%2Fb" becomes "a/b".
        if (in[i] == '%' && i + 2 < in.size()) {
            int a = hex(in[i + 1]), b = hex(in[i + 2]);
            if (a >= 0 && b >= 0) {
                raw.push_back(static_cast<char>(a * 16 + b));
                i += 2;
                continue;
            }
        }
        raw.push_back(in[i]);
    }
    // Bytes decoded from escapes may not form UTF-8; "%FF" gives a lone 0xFF byte, which comes out
    // as U+FFFD.
    gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Images are known by their bytes, so a missing one falls back to the page's type.
std::string type_from_extension(std::string_view path) {
    auto dot = path.rfind('.');
    // With no dot the whole path is compared, and matching is case-sensitive, so "about" or "x.JS"
    // both fall to text/html.
    std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    static const std::pair<std::string_view, std::string_view> types[] = {
        {"html", "text/html"},         {"htm", "text/html"},
        {"js", "text/javascript"},     {"mjs", "text/javascript"},
        {"json", "application/json"},  {"css", "text/css"},
        {"svg", "image/svg+xml"},      {"ico", "image/vnd.microsoft.icon"},
        {"txt", "text/plain"},         {"bin", "application/octet-stream"},
        {"woff", "font/woff"},         {"woff2", "font/woff2"},
        {"wasm", "application/wasm"},  {"mp4", "video/mp4"},
    };
    for (auto& [e, t] : types)
        if (ext == e) return std::string(t);
    return "text/html";
}

std::string type_from_bytes(std::string_view b) {
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.size() >= 4 && b.substr(0, 4) == "wOFF") return "font/woff";
    if (b.size() >= 4 && b.substr(0, 4) == "wOF2") return "font/woff2";
    // An empty result means no signature matched, and the caller then falls back to the extension.
    return {};
}

void delete_body(gpointer body) { delete static_cast<std::string*>(body); }

// Answers the request with the asset's bytes.
void respond(WebKitURISchemeRequest* req, AssetResponse r) {
    // The body moves to the heap so the GBytes can point at it without a copy; delete_body frees
    // it when the last reference to the bytes goes.
    auto* body = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), delete_body, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // The stream keeps its own reference to the bytes, so this one can be dropped here.
    g_bytes_unref(bytes);
    // serve_asset only returns 200 or 500, so every other status gets the error reason.
    webkit_uri_scheme_response_set_status(resp, r.status, r.status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", page_origin().c_str());
    soup_message_headers_append(h, "Content-Type", r.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

void on_page_request(WebKitURISchemeRequest* req, gpointer assets) {
    // Only the program's own origin is served; any other host of the scheme is
    // another site, and its pages would find the program's storage empty.
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    // A null URI, or one parse_url cannot read, is refused the same way as a foreign host.
    auto url = uri ? parse_url(uri) : std::nullopt;
    if (!url || !is_page_origin(*url)) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the program's own origin");
        webkit_uri_scheme_request_finish_error(req, err);
        g_error_free(err);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(req);
    test_hooks::mark(std::string("asked for ") + (path ? path : "/"));
    // A missing path is treated as "/", which serve_asset resolves to index.html.
    AssetResponse r = serve_asset(*static_cast<const Assets*>(assets), path ? path : "/");
    test_hooks::on_answer(req, [req, r = std::move(r)]() mutable { respond(req, std::move(r)); });
}

} // namespace

void register_page_scheme(WebKitWebContext* context, const Assets& assets) {
    const std::string scheme(PAGE_SCHEME);
    // The callback takes a plain gpointer, so the const is cast away here and restored in
    // on_page_request; with no destroy notify, the context never frees the assets.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request,
                                           const_cast<Assets*>(&assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// Worked example: "/docs/?x=1" is cut to "/docs/", loses one trailing slash and its leading slash
// to become "docs", and is then tried as "docs", "docs.html", "docs/index.html" and finally
// "index.html".
AssetResponse serve_asset(const Assets& assets, std::string_view path) {
    // Query and fragment play no part.
    auto cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string p = decode_path(path);
    if (p.empty()) p = "index.html";
    else if (p.front() == '/') p.erase(0, 1);

    // Because "index.html" is the last candidate, any unknown path gets the index page, and the
    // 500 answer only comes when that page is missing too.
    const std::string keys[] = {p, p + ".html", p + "/index.html", "index.html"};
    for (const std::string& key : keys) {
        auto bytes = assets.get("/" + key);
        if (!bytes) continue;
        AssetResponse r;
        r.status = 200;
        // Keys ending in .html are made valid UTF-8, while every other asset is sent byte for
        // byte.
        if (ends_with(key, ".html")) {
            gchar* valid = g_utf8_make_valid(bytes->data(), static_cast<gssize>(bytes->size()));
            r.body = valid;
            g_free(valid);
        } else {
            r.body = std::move(*bytes);
        }
        r.content_type = type_from_bytes(r.body);
        // The extension is taken from the requested path p, not from the key that matched, so
        // "docs" served from "docs.html" has no dot and gets text/html.
        if (r.content_type.empty()) r.content_type = type_from_extension(p);
        return r;
    }
    return {500, "text/plain", "failed to find asset: " + p};
}

} // namespace shell
