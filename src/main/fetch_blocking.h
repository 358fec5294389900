// One blocking HTTP exchange with the portal on behalf of a page (`bh_fetch`).
// Runs on a worker thread, never on the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pv {

// Header name/value pairs. Request headers keep the page's names as given;
// response headers hold lower-case names, each name once.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The final answer of an exchange.
struct AnswerRecord {
    std::uint16_t status = 0;
    HeaderList headers;      // lower-case name -> first value, in order of first appearance
    std::string body_base64; // body bytes (at most kMaxBodyBytes) in padded standard base64
};

// A failed exchange: the text the page's call is rejected with.
struct FetchError {
    std::string text;
};

using FetchResult = std::variant<AnswerRecord, FetchError>;

inline constexpr std::size_t kMaxBodyBytes = 64u * 1024u * 1024u; // 67,108,864
inline constexpr std::chrono::seconds kConnectTimeout{30};
// A transfer that receives (or sends) nothing for this long is given up.
inline constexpr std::chrono::seconds kStallTimeout{60};
// Counting the first request: at most four redirects are followed.
inline constexpr int kRequestLimit = 5;

inline constexpr std::string_view kStallText =
    "Zeitüberschreitung: der Server hat 60 Sekunden lang nichts gesendet";
inline constexpr std::string_view kTooManyRedirectsText = "too many redirects (more than 4)";
// Method, address and the page's header lines together: well within what the
// transfer library accepts for one request head.
inline constexpr std::size_t kMaxRequestHeadBytes = 512u * 1024u; // 524,288
inline constexpr std::string_view kRequestTooLargeText =
    "request too large: method, address and headers together exceed 524288 bytes";

// Sends `method` to `url` with the page's `headers` and `body`, follows
// redirects, and returns the final answer (any status) or the failure text.
// Blocks until the exchange has ended. Every call starts from nothing: no
// connection, TLS session or cookie is kept between calls.
FetchResult fetch_blocking(std::string method, std::string url, std::optional<std::string> body,
                           std::optional<HeaderList> headers);

} // namespace pv
