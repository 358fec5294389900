/*
 * Byte-level checks and ASCII case helpers for HTTP/1.1 text; only the letters A to Z are folded,
 * and every other byte is compared as it is.
 */
#include "http_text.h"

#include <cstring>

namespace pv {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

bool is_http_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
        // strchr also finds the string's terminating zero, so a zero byte would pass the list
        // test; it is refused here.
        if (!ok || c == 0) return false;
    }
    return true;
}

// An empty value passes; bytes 0x80 and above are refused.
bool is_field_value(std::string_view value) {
    for (unsigned char c : value)
        if (!(c == '\t' || c == ' ' || (c >= 0x21 && c <= 0x7E))) return false;
    return true;
}

std::string_view trim_ows(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

} // namespace pv
