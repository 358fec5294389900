#include "opener.h"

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
