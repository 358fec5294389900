// The portal transfer's answer to what cannot go on (out of memory, a
// library that will not start): a short message and an immediate stop.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace pv {

[[noreturn]] inline void fail_fast(const char* what) {
    std::fprintf(stderr, "pintrel-venly: fetch: %s\n", what);
    std::abort();
}

} // namespace pv
