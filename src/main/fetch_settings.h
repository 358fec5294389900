// The limits and trust of the portal transfers. The shipped program always
// uses the built-in values (fetch_settings.cpp); test builds link
// fetch_test_hooks.cpp instead, whose values tests may change.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "fetch_blocking.h"
#include "transfer_queue.h"

namespace pv {

struct CallSettings {
    std::chrono::milliseconds stall;
    std::chrono::milliseconds connect;
    std::chrono::milliseconds deadline; // the whole exchange, from its start
    std::size_t max_transfers;          // bh_fetch transfers at a time
    std::string extra_ca;                // PEM authorities trusted besides the roots
    std::vector<std::string> connect_to; // libcurl CONNECT_TO entries
};

CallSettings call_settings();

// The shipped values.
inline CallSettings default_call_settings() {
    return CallSettings{kStallTimeout, kConnectTimeout, kTransferDeadline, kMaxTransfers, {}, {}};
}

// Called once at start-up, before any transfer. The shipped program has nothing
// to load; the test build reads its test portal from the environment
// (fetch_test_hooks::configure_from_environment).
void load_call_settings();

} // namespace pv
