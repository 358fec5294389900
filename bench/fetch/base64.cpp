// The answer body's coder alone: 64 MiB in 16 KiB pieces through
// pv::Base64Stream (as fetch_blocking uses it) against GLib's streaming
// encoder (g_base64_encode_step), run after run in turn.
//
//   fetch_base64_bench [RUNS]
//
// GLib writes into a buffer whose pages are already mapped in, which favours
// it; the stream maps its own pages in as the program does.
#include "base64_stream.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBody = 64u * 1024u * 1024u;
constexpr std::size_t kPiece = 16 * 1024;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double time_stream(const std::string& body, std::string& out) {
    const auto start = Clock::now();
    pv::Base64Stream stream;
    stream.expect(body.size(), 0);
    for (std::size_t at = 0; at < body.size(); at += kPiece)
        stream.feed(reinterpret_cast<const unsigned char*>(body.data()) + at, std::min(kPiece, body.size() - at));
    out = stream.finish();
    return seconds_since(start);
}

double time_glib(const std::string& body, std::string& out) {
    out.assign((body.size() / 3 + 1) * 4 + 4, '\0');
    const auto start = Clock::now();
    int state = 0, save = 0;
    std::size_t len = 0;
    for (std::size_t at = 0; at < body.size(); at += kPiece)
        len += g_base64_encode_step(reinterpret_cast<const guchar*>(body.data()) + at,
                                    std::min(kPiece, body.size() - at), FALSE, out.data() + len, &state, &save);
    len += g_base64_encode_close(FALSE, out.data() + len, &state, &save);
    out.resize(len);
    return seconds_since(start);
}

void report(const char* name, std::vector<double> t) {
    std::sort(t.begin(), t.end());
    std::printf("  %-26s median %.4f s (min %.4f, max %.4f)\n", name, t[t.size() / 2], t.front(), t.back());
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::string body(kBody, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : body) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    std::vector<double> ours, glib;
    std::string a, b;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(time_stream(body, a));
        glib.push_back(time_glib(body, b));
        if (a != b) {
            std::fprintf(stderr, "the two coders disagree\n");
            return 1;
        }
    }
    std::printf("base64 of a 64 MiB body in %zu KiB pieces, %d runs each, in turn\n", kPiece / 1024, runs);
    report("Base64Stream:", ours);
    report("g_base64_encode_step:", glib);
    return 0;
}
