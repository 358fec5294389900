// One fetch_blocking call, as bh_fetch makes it:  fetch_bench_client URL CA.pem
#include "fetch_blocking.h"
#include "fetch_test_hooks.h"

#include <cstdio>
#include <fstream>
#include <sstream>

// Reads the CA file named by the second argument into the extra-CA hook, then makes one GET to the
// URL with both optional arguments empty. It prints the status and the length of the base64 body,
// and exits 0 only on status 200. A FetchError prints its text and exits 1, and a wrong argument
// count exits 2.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fetch_bench_client URL CA.pem\n");
        return 2;
    }
    std::ifstream in(argv[2]);
    std::stringstream ca;
    ca << in.rdbuf();
    pv::fetch_test_hooks::set_extra_ca_pem(ca.str());
    pv::FetchResult r = pv::fetch_blocking("GET", argv[1], std::nullopt, std::nullopt);
    if (auto* e = std::get_if<pv::FetchError>(&r)) {
        std::fprintf(stderr, "fetch failed: %s\n", e->text.c_str());
        return 1;
    }
    const auto& a = std::get<pv::AnswerRecord>(r);
    std::printf("%u %zu\n", a.status, a.body_base64.size());
    return a.status == 200 ? 0 : 1;
}
