// Address texts of the portal transfer: the form that is sent, and where a
// redirect leads.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace pv {

// Brings an address text into the form a WHATWG URL parser would send:
// tabs and line breaks removed, leading/trailing controls and blanks cut,
// and after the authority every blank, control, non-ASCII byte and
// " < > ` { } percent-encoded. Existing escapes are kept.
std::string normalise_url_text(std::string_view in);

// The absolute address a redirect's `location` names, seen from `base`.
struct ResolvedUrl {
    std::string url;
};
struct UrlError {
    std::string text;
};
std::variant<ResolvedUrl, UrlError> resolve_location(const std::string& base, const std::string& location);

} // namespace pv
