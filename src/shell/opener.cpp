/*
 * Opens addresses in the system's default handler and defines the page script that sends
 * new-window links there. Opener::open passes the launch to the test hooks as a callable. That
 * callable returns no value when the launch worked, or an error text when it failed.
 */
#include "opener.h"

#include <gio/gio.h>

#include "shell.h"
#include "test_hooks.h"
#include "web_context.h"

namespace shell {

namespace {

// The handler starts with the program's environment, without what the shell set
// for its own engine.
std::optional<std::string> launch_default_handler(const std::string& url) {
    GAppLaunchContext* launch = g_app_launch_context_new();
    for (const auto& name : engine_only_variables()) g_app_launch_context_unsetenv(launch, name.c_str());
    GError* err = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(url.c_str(), launch, &err);
    g_object_unref(launch);
    if (ok) return std::nullopt;
    // A failed launch may come without an error, so a fixed text stands in.
    std::string msg = err ? err->message : "cannot open address";
    g_clear_error(&err);
    return msg;
}

} // namespace

// Handles primary-button clicks without Meta or Alt that were not already handled. It finds the
// nearest anchor through composedPath, so links inside shadow trees count. Only links that target
// _blank or are clicked with Ctrl or Shift are taken. Addresses that fail to parse, and schemes
// other than web, mail or telephone, are left to the page. A taken click is prevented even when no
// bridge is present.
const char* const kLinkClickScript = R"JS((function () {
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && n.nodeName && String(n.nodeName).toUpperCase() === "A") { a = n; break; }
    }
    if (!a || !a.href) return;
    if (a.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    var u;
    try { u = new URL(a.href); } catch (err) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(u.protocol) < 0) return;
    e.preventDefault();
    if (window.__shell) window.__shell.invoke("opener.open_url", { url: u.href });
  });
})();)JS";

std::optional<std::string> Opener::open(const std::string& url) {
    return test_hooks::on_open(url, [&url] { return launch_default_handler(url); });
}

} // namespace shell
