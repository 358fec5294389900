// Serves a 64 MiB answer on loopback HTTPS and times, run by run, one
// fetch_blocking call (fetch_bench_client) against the curl tool fetching the
// same answer, with each process's peak resident memory.
//
//   fetch_bench CLIENT [RUNS] [CURL]
//   fetch_bench --serve     (only serve; prints the address and the CA file, ends on end of input)
#include "fetch_test_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBody = 64u * 1024u * 1024u;

struct Sample {
    double seconds;
    long peak_kib;
};

Sample run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn, not fork: a forked child would count this process's
    // 64 MiB answer in its own peak memory.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return {secs, usage.ru_maxrss};
}

template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fetch_bench CLIENT [RUNS] [CURL]\n");
        return 2;
    }
    const std::string client = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const std::string curl = argc > 3 ? argv[3] : "curl";

    // The server runs in its own process so that this one stays small: a
    // spawned child's peak memory counts its parent's pages until exec.
    const auto pki = pv::testing::TestPki::make("Pintrel bench authority", {"localhost"});
    int to_parent[2], from_parent[2];
    if (pipe(to_parent) != 0 || pipe(from_parent) != 0) return 1;
    pid_t server_pid = fork();
    if (server_pid == 0) {
        close(to_parent[0]);
        close(from_parent[1]);
        std::string body(kBody, '\0'); // incompressible, built once
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 0; i < kBody; i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(&body[i], &x, 8);
        }
        const std::string response =
            pv::testing::http_response(200, {"Content-Type: application/octet-stream"}, body);
        body = std::string();
        pv::testing::TlsServer server(pki, [&](const pv::testing::ReceivedRequest&, pv::testing::Connection& c) {
            c.send(response);
        });
        std::uint16_t port = server.port();
        if (write(to_parent[1], &port, sizeof port) != sizeof port) _exit(1);
        char byte;
        while (read(from_parent[0], &byte, 1) > 0) {
        } // until the parent closes its end
        server.stop();
        _exit(0);
    }
    close(to_parent[1]);
    close(from_parent[0]);
    std::uint16_t port = 0;
    if (read(to_parent[0], &port, sizeof port) != sizeof port) {
        std::fprintf(stderr, "bench server did not start\n");
        return 1;
    }

    const auto dir = std::filesystem::temp_directory_path() / ("pv-fetch-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string ca = (dir / "ca.pem").string();
    std::ofstream(ca) << pki.ca_pem;
    // curl trusts what fetch_blocking trusts: the public roots plus the test authority.
    const std::string curl_ca = (dir / "roots-and-test-ca.pem").string();
    {
        std::ifstream roots(PV_CA_BUNDLE, std::ios::binary);
        std::ofstream out(curl_ca, std::ios::binary);
        out << roots.rdbuf() << "\n" << pki.ca_pem;
    }
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/big";
    if (client == "--serve") {
        std::printf("%s %s\n", url.c_str(), ca.c_str());
        std::fflush(stdout);
        char buf[256];
        while (read(0, buf, sizeof buf) > 0) {
        }
        std::filesystem::remove_all(dir);
        close(from_parent[1]);
        waitpid(server_pid, nullptr, 0);
        return 0;
    }

    const std::vector<std::string> ours = {client, url, ca};
    const std::vector<std::string> theirs = {curl, "--silent", "--fail", "--http1.1", "--cacert", curl_ca,
                                             "--output", "/dev/null", url};
    run(ours); // warm-up of both (page cache, CPU clocks)
    run(theirs);

    std::vector<double> t_ours, t_curl;
    std::vector<long> m_ours, m_curl;
    std::printf("run  fetch_blocking          curl\n");
    for (int i = 0; i < runs; ++i) {
        Sample a, b;
        if (i % 2 == 0) {
            a = run(ours);
            b = run(theirs);
        } else {
            b = run(theirs);
            a = run(ours);
        }
        t_ours.push_back(a.seconds);
        m_ours.push_back(a.peak_kib);
        t_curl.push_back(b.seconds);
        m_curl.push_back(b.peak_kib);
        std::printf("%3d  %6.3f s %7.1f MiB  %6.3f s %7.1f MiB\n", i + 1, a.seconds, a.peak_kib / 1024.0, b.seconds,
                    b.peak_kib / 1024.0);
    }
    std::filesystem::remove_all(dir);
    close(from_parent[1]);
    waitpid(server_pid, nullptr, 0);

    const double to = median(t_ours), tc = median(t_curl);
    const double mo = median(m_ours) / 1024.0, mc = median(m_curl) / 1024.0;
    std::printf("\nmedian of %d runs, 64 MiB body over loopback HTTPS (whole process, start to exit)\n", runs);
    std::printf("  fetch_blocking: %.3f s, peak %.1f MiB\n", to, mo);
    std::printf("  curl:           %.3f s, peak %.1f MiB\n", tc, mc);
    std::printf("  time ratio %.2f (target <= 1.5), peak / body %.2f (target < 4)\n", to / tc, mo / 64.0);
    return 0;
}
