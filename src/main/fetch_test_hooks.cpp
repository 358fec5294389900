/*
 * Test-build replacement of the call settings: one process-wide CallSettings, starting at the
 * shipped defaults, sits behind a mutex. The setters and reset change it field by field under the
 * lock. call_settings hands out a copy, so a transfer keeps the values it read even if a test
 * changes them afterwards. load_call_settings fills the extra authority and the connect-to entries
 * from the environment once, at start-up.
 */
#include "fetch_test_hooks.h"

#include "fail_fast.h"
#include "fetch_blocking.h"
#include "fetch_settings.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

namespace pv {
namespace {

struct HookState {
    std::mutex mutex;
    CallSettings settings = default_call_settings();
};

// Function-local static, so the state is built on first use from any thread and the defaults are
// in place before the first read.
HookState& hooks() {
    static HookState state;
    return state;
}

// Splits at commas and drops empty entries: "a,,b," gives "a" and "b", and an empty list gives
// none.
std::vector<std::string> comma_separated(std::string_view list) {
    std::vector<std::string> entries;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (std::string_view entry = list.substr(0, comma); !entry.empty()) entries.emplace_back(entry);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return entries;
}

} // namespace

CallSettings call_settings() {
    std::lock_guard lock(hooks().mutex);
    return hooks().settings;
}

void load_call_settings() { fetch_test_hooks::configure_from_environment(); }

namespace fetch_test_hooks {

void set_extra_ca_pem(std::string pem) {
    std::lock_guard lock(hooks().mutex);
    hooks().settings.extra_ca = std::move(pem);
}

void set_connect_to(std::vector<std::string> entries) {
    std::lock_guard lock(hooks().mutex);
    hooks().settings.connect_to = std::move(entries);
}

void set_stall_timeout(std::chrono::milliseconds limit) {
    std::lock_guard lock(hooks().mutex);
    hooks().settings.stall = limit;
}

void set_connect_timeout(std::chrono::milliseconds limit) {
    std::lock_guard lock(hooks().mutex);
    hooks().settings.connect = limit;
}

void set_deadline(std::chrono::milliseconds limit) {
    std::lock_guard lock(hooks().mutex);
    hooks().settings.deadline = limit;
}

void set_max_transfers(std::size_t count) {
    std::lock_guard lock(hooks().mutex);
    hooks().settings.max_transfers = count;
}

void reset() {
    std::lock_guard lock(hooks().mutex);
    hooks().settings = default_call_settings();
}

void configure_from_environment() {
    if (const char* path = std::getenv("PV_TEST_PORTAL_CA")) {
        std::ifstream in(path, std::ios::binary);
        std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that cannot be opened leaves the stream failed and the text empty, which stops
        // start-up instead of running without the test authority.
        if (!in && pem.empty()) fail_fast("PV_TEST_PORTAL_CA cannot be read");
        set_extra_ca_pem(std::move(pem));
    }
    if (const char* list = std::getenv("PV_TEST_PORTAL_CONNECT")) set_connect_to(comma_separated(list));
}

} // namespace fetch_test_hooks
} // namespace pv
