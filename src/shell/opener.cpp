#include <cstdio>
#include <cstdlib>

#include <gio/gio.h>

#include "shell.h"

namespace shell {

#ifdef PV_TEST_HOOKS
void test_log(const std::string& line);
#endif

std::optional<std::string> Opener::open(const std::string& url,
                                        const std::optional<std::string>& program) {
#ifdef PV_TEST_HOOKS
    if (std::getenv("PV_TEST_LOG")) {
        test_log("open " + url);
        return std::nullopt;
    }
#endif
    GError* err = nullptr;
    gboolean ok;
    if (program) {
        GAppInfo* app = g_app_info_create_from_commandline(program->c_str(), nullptr,
                                                           G_APP_INFO_CREATE_NONE, &err);
        if (!app) {
            std::string msg = err ? err->message : "cannot start program";
            g_clear_error(&err);
            return msg;
        }
        GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
        ok = g_app_info_launch_uris(app, &uris, nullptr, &err);
        g_object_unref(app);
    } else {
        ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
    }
    if (ok) return std::nullopt;
    std::string msg = err ? err->message : "cannot open address";
    g_clear_error(&err);
    return msg;
}

} // namespace shell
