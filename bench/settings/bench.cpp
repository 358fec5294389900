// What each step of the host's check of a change costs (ms, median and maximum over
// the rounds): reading whether the store holds a change, the folder's write probe
// (256 KiB written and synced), the host's own write of a change, and the copy.
// The store is laid out as the engine writes it, with 40 picks.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings_file.h"

namespace {

double ms_of(const std::function<void()>& step) {
    const auto t0 = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* name, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-34s median %7.3f ms   max %7.3f ms\n", name, times[times.size() / 2], times.back());
}

std::string picks(int n, int round) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) {
        if (i) text += ",";
        text += "\"n" + std::to_string(1000 + i) + "\":{\"n\":\"Ort " + std::to_string(i) +
                "\",\"lat\":52.01,\"lon\":8.52,\"c\":\"architektur\",\"city\":\"Bielefeld\",\"region\":\"NRW\","
                "\"wd\":\"Q" + std::to_string(round) + "\",\"wp\":\"\"}";
    }
    return text + "}";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: settings_bench FOLDER [ROUNDS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    const std::string store = dir + "/store.localstorage";
    const std::string copy = dir + "/copy.localstorage";
    std::filesystem::create_directories(dir);
    if (!pv::settings_file::write(store, {{"pv.favs", picks(40, 0)}, {"pv.base", "\"karte\""},
                                          {"pv.lastCity", "\"Bielefeld\""}, {"pv.pdfMeta", "{}"}}, 2000)) {
        std::fprintf(stderr, "cannot write a store in %s\n", dir.c_str());
        return 1;
    }
    std::vector<double> read, probe, write, copied;
    for (int r = 0; r < rounds; ++r) {
        const std::string text = picks(40, r);
        write.push_back(ms_of([&] { pv::settings_file::write(store, {{"pv.favs", text}}, 2000); }));
        read.push_back(ms_of([&] { pv::settings_file::holds(store, {{"pv.favs", text}}); }));
        probe.push_back(ms_of([&] { pv::settings_file::probe_write(dir); }));
        copied.push_back(ms_of([&] { pv::settings_file::copy(store, true, copy); }));
    }
    std::printf("%s, %d rounds, a store of %ld items\n", dir.c_str(), rounds, pv::settings_file::items(store, true));
    report("store holds a change? (each change)", read);
    report("folder write probe (store lags)", probe);
    report("host writes a change (recovery)", write);
    report("copy refreshed (recovery, end)", copied);
    return 0;
}
