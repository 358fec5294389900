// The host's own page command `bh_fetch`: an HTTP fetch from the portal that
// the host makes on a page's behalf, and the dispatcher that routes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fetch_blocking.h"
#include "shell/command.h"

namespace pv {

// "https://" + portal host + "/" (46 bytes); every bh_fetch address begins with it.
extern const std::string_view PORTAL_ROOT;

inline constexpr std::string_view kFetchCommand = "bh_fetch";
inline constexpr std::string_view kNotAllowedText = "nicht erlaubt";
// A waiting call whose page has gone is let go with this text, without a transfer.
inline constexpr std::string_view kPageGoneText = "abgebrochen: die Seite, die gefragt hat, ist nicht mehr offen";

// The arguments of bh_fetch.
struct FetchRequest {
    std::string url;
    std::string method;
    std::optional<std::string> body;
    std::optional<HeaderList> headers;
};

// The first argument that could not be read: its key and what was wrong.
struct ArgumentError {
    std::string key;
    std::string reason;
};

// Reads `url`, `method`, `body` and `headers` in that order; the first key
// that fails ends the reading.
std::variant<FetchRequest, ArgumentError> read_fetch_request(const shell::Json& args);

// True when `url` begins with PORTAL_ROOT, byte for byte.
bool passes_portal_prefix(std::string_view url);

// The FetchResponse JSON text: {"status":N,"headers":{...},"body":"..."}.
std::string write_fetch_response(AnswerRecord record);

// One bh_fetch call: arguments that cannot be read and refused addresses are
// answered at once; otherwise the transfer waits in the program's transfer
// queue for its turn, runs on a thread of its own, and answers the call
// through invocation.reply. Returns without waiting for the transfer.
void bh_fetch(shell::Invocation invocation);

// The application's command dispatcher (main thread). Takes "bh_fetch";
// returns false for every other name.
bool dispatch_app_command(shell::Invocation& invocation);

} // namespace pv
