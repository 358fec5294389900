// Serving the program's own origin from its assets.
#include <glib.h>

#include "shell.h"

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
    return {};
}

} // namespace

AssetResponse serve_asset(const Assets& assets, std::string_view path) {
    // Query and fragment play no part.
    auto cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string p = decode_path(path);
    if (p.empty()) p = "index.html";
    else if (p.front() == '/') p.erase(0, 1);

    const std::string keys[] = {p, p + ".html", p + "/index.html", "index.html"};
    for (const std::string& key : keys) {
        auto bytes = assets.get("/" + key);
        if (!bytes) continue;
        AssetResponse r;
        r.status = 200;
        if (ends_with(key, ".html")) {
            gchar* valid = g_utf8_make_valid(bytes->data(), static_cast<gssize>(bytes->size()));
            r.body = valid;
            g_free(valid);
        } else {
            r.body = std::move(*bytes);
        }
        r.content_type = type_from_bytes(r.body);
        if (r.content_type.empty()) r.content_type = type_from_extension(p);
        return r;
    }
    return {500, "text/plain", "failed to find asset: " + p};
}

} // namespace shell
