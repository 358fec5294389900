/*
 * Prepares address texts for the portal transfer. normalise_url_text cleans and percent-encodes a
 * text using the standard library alone. resolve_location feeds the base and then the normalised
 * redirect target to one libcurl URL handle, which resolves the target relative to the base and
 * hands back the absolute address or libcurl's error text.
 */
#include "portal_url.h"

#include "fail_fast.h"

#include <curl/curl.h>

#include <memory>

namespace pv {
namespace {

bool needs_escape(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
}

// Tabs and line breaks removed, then leading and trailing controls and blanks cut.
std::string strip_blanks(std::string_view in) {
    std::string s;
    s.reserve(in.size());
    for (char c : in)
        if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return s.substr(b, e - b);
}

// Where the part after the authority starts: 0 without an authority,
// npos when the text ends with it.
std::size_t path_start(const std::string& s) {
    const std::size_t colon = s.find(':');
    const std::size_t first_delim = s.find_first_of("/?#");
    std::size_t auth = std::string::npos;
    if (colon != std::string::npos && (first_delim == std::string::npos || colon < first_delim) &&
        s.compare(colon + 1, 2, "//") == 0)
        auth = colon + 3;
    else if (s.compare(0, 2, "//") == 0)
        auth = 2;
    return auth == std::string::npos ? 0 : s.find_first_of("/?#", auth);
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

} // namespace

std::string normalise_url_text(std::string_view in) {
    const std::string s = strip_blanks(in);
    const std::size_t start = path_start(s);
    if (start == std::string::npos) return s;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = s.substr(0, start);
    for (std::size_t i = start; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (needs_escape(c)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::variant<ResolvedUrl, UrlError> resolve_location(const std::string& base, const std::string& location) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) fail_fast("out of memory");
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0);
    if (rc == CURLUE_OK) rc = curl_url_set(u.get(), CURLUPART_URL, normalise_url_text(location).c_str(), 0);
    char* out = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(u.get(), CURLUPART_URL, &out, 0);
    if (rc != CURLUE_OK) return UrlError{std::string("redirect location cannot be resolved: ") + curl_url_strerror(rc)};
    // The text is copied into the result before libcurl's buffer is freed.
    ResolvedUrl result{out};
    curl_free(out);
    return result;
}

} // namespace pv
