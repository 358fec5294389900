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
    HeaderList headers; // lower-case name -> first value, in order of first appearance
    // Body bytes (at most kMaxBodyBytes) in padded standard base64. When there
    // is a body, the text keeps at least answer_wrap_room(headers) bytes free
    // behind it, so that the caller can wrap it into its own answer text (a
    // JSON head of status and headers, say) where it lies.
    std::string body_base64;
};

// Room for a head of the status and every header, each name and value
// written at most twice as long (JSON escapes), and a short tail.
std::size_t answer_wrap_room(const HeaderList& headers);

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
// The whole exchange, redirects included, from its start: long enough for an
// answer of the largest size on a line of about 1 Mbit/s (64 MiB take about
// 9 minutes there), short enough that a server which trickles its answer gives
// the transfer's turn back within a bounded time.
inline constexpr std::chrono::minutes kTransferDeadline{10};
inline constexpr std::string_view kDeadlineText =
    "Zeitüberschreitung: der Server hat seine Antwort nicht innerhalb von 10 Minuten vollständig gesendet";
inline constexpr std::string_view kTooManyRedirectsText = "too many redirects (more than 4)";
// Method, address and the page's header lines together: well within what the
// transfer library accepts for one request head.
inline constexpr std::size_t kMaxRequestHeadBytes = 512u * 1024u; // 524,288
inline constexpr std::string_view kRequestTooLargeText =
    "request too large: method, address and headers together exceed 524288 bytes";

// Sends `method` to `url` with the page's `headers` and `body`, follows
// redirects, and returns the final answer (any status) or the failure text.
// Blocks until the exchange has ended, at most kTransferDeadline from its start. Every call starts from nothing: no
// connection, TLS session or cookie is kept between calls.
FetchResult fetch_blocking(std::string method, std::string url, std::optional<std::string> body,
                           std::optional<HeaderList> headers);

} // namespace pv
