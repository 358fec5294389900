// Text rules of HTTP/1.1 messages: tokens, field values, ASCII case.
#pragma once

#include <string>
#include <string_view>

namespace pv {

// RFC 9110 token check (methods and header names).
bool is_http_token(std::string_view text);

// Tab, space and the visible ASCII characters only.
bool is_field_value(std::string_view value);

// `value` without leading and trailing spaces and tabs.
std::string_view trim_ows(std::string_view value);

std::string ascii_lower(std::string_view text);

bool ascii_iequals(std::string_view a, std::string_view b);

} // namespace pv
