#include <cstdio>
#include <cstdlib>

#include <gio/gio.h>

#include "shell.h"

namespace shell {

#ifdef PV_TEST_HOOKS
void test_log(const std::string& line);
#endif

std::optional<std::string> Opener::open(const std::string& url) {
#ifdef PV_TEST_HOOKS
    if (std::getenv("PV_TEST_LOG")) {
        test_log("open " + url);
        return std::nullopt;
    }
#endif
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return std::nullopt;
    std::string msg = err ? err->message : "cannot open address";
    g_clear_error(&err);
    return msg;
}

} // namespace shell
