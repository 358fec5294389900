// Test builds only: the shipped program has none of these.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace pv::fetch_test_hooks {

// A PEM certificate authority accepted in addition to the compiled-in roots.
void set_extra_ca_pem(std::string pem);
// libcurl CONNECT_TO entries ("HOST:PORT:CONNECT-HOST:CONNECT-PORT") so that
// test host names reach the loopback server; TLS still checks the named host.
void set_connect_to(std::vector<std::string> entries);
// Shorter limits so that stalls and slow handshakes can be tested quickly.
void set_stall_timeout(std::chrono::milliseconds limit);
void set_connect_timeout(std::chrono::milliseconds limit);
// A shorter deadline for the whole exchange, and another count of bh_fetch
// transfers at a time (calls already waiting see it at the next turn).
void set_deadline(std::chrono::milliseconds limit);
void set_max_transfers(std::size_t count);
// Back to the shipped behaviour.
void reset();
// The test portal, as the test program is given it: PV_TEST_PORTAL_CA names
// a PEM file of a test authority, PV_TEST_PORTAL_CONNECT holds CONNECT_TO
// entries separated by commas (e.g. "<portal host>:443:127.0.0.1:8443").
// Unset variables change nothing.
void configure_from_environment();

} // namespace pv::fetch_test_hooks
