#include <cstdio>
#include <cstdlib>

#include <gio/gio.h>

#include "shell.h"
#include "test_hooks.h"

namespace shell {

namespace {

std::optional<std::string> launch_default_handler(const std::string& url) {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return std::nullopt;
    std::string msg = err ? err->message : "cannot open address";
    g_clear_error(&err);
    return msg;
}

} // namespace

std::optional<std::string> Opener::open(const std::string& url) {
    return test_hooks::on_open(url, [&url] { return launch_default_handler(url); });
}

} // namespace shell
