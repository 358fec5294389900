/*
 * Answers one window's built-in shell commands without involving the program. For a known command
 * it returns the result as JSON text; otherwise it returns nothing and sets error. The result
 * comes from the start-up context, the GTK window and the opener. dispatch calls it only after
 * command_granted has allowed the command, and the commands are matched by a chain of name
 * comparisons.
 */
#include "core_commands.h"

#include <gtk/gtk.h>

#include "app_state.h"

namespace shell {

std::optional<std::string> core_command(WebWindow& w, const std::string& cmd, const Json& args,
                                        std::string& error) {
    App::State& s = *w.app;
    const Context& c = s.context;
    GtkWindow* win = GTK_WINDOW(w.window);
    // JSON-encodes a string so that quotes and backslashes are escaped; a title of a"b comes back
    // as "a\"b" with its surrounding quotes.
    auto str = [](const std::string& v) { return Json(v).dump(); };
    auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
    GdkWindow* gdkw = gtk_widget_get_window(w.window);
    // Before the window is realized there is no GdkWindow, so the state is 0 and every state flag
    // reads false.
    GdkWindowState st = gdkw ? gdk_window_get_state(gdkw) : GdkWindowState(0);

    if (cmd == "app.name") return str(c.product_name);
    if (cmd == "app.version") return str(c.version);
    if (cmd == "app.identifier") return str(c.identifier);
    if (cmd == "app.bundle_type") return str("binary");
    if (cmd == "app.shell_version") return str("1.0.0");
    if (cmd == "app.supports_multiple_windows") return flag(false); // one window; closing it ends the program
    // A window with no title answers an empty string rather than JSON null.
    if (cmd == "window.title") return str(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
    if (cmd == "window.is_maximized") return flag(gtk_window_is_maximized(win));
    if (cmd == "window.is_fullscreen") return flag(st & GDK_WINDOW_STATE_FULLSCREEN);
    if (cmd == "window.is_minimized") return flag(st & GDK_WINDOW_STATE_ICONIFIED);
    if (cmd == "window.is_focused") return flag(gtk_window_is_active(win));
    if (cmd == "window.is_decorated") return flag(gtk_window_get_decorated(win));
    if (cmd == "window.is_resizable") return flag(gtk_window_get_resizable(win));
    if (cmd == "window.is_visible") return flag(gtk_widget_get_visible(w.window));
    if (cmd == "window.scale_factor") return std::to_string(gtk_widget_get_scale_factor(w.window));
    // The view's allocation is in logical pixels and is multiplied by the scale; for example,
    // 800x600 at scale 2 gives 1600x1200.
    if (cmd == "window.inner_size") {
        int scale = gtk_widget_get_scale_factor(w.window);
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
        return Json{{"width", a.width * scale}, {"height", a.height * scale}}.dump();
    }
    if (cmd == "window.outer_size") {
        int scale = gtk_widget_get_scale_factor(w.window), wd, ht;
        gtk_window_get_size(win, &wd, &ht);
        return Json{{"width", wd * scale}, {"height", ht * scale}}.dump();
    }
    // Unlike the sizes, the position is returned without scaling.
    if (cmd == "window.outer_position") {
        int x, y;
        gtk_window_get_position(win, &x, &y);
        return Json{{"x", x}, {"y", y}}.dump();
    }
    if (cmd == "opener.open_url") {
        if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
            error = invalid_argument_text(cmd, "url", "expected a string");
            return std::nullopt;
        }
        std::string url = args["url"].get<std::string>();
        // An address that cannot be read is never handed to the system.
        if (!parse_url(url) || !link_in_scope(c.grants.link_scope, url)) {
            error = "not allowed to open url " + url;
            return std::nullopt;
        }
        // A message returned by the opener becomes the command's error.
        if (auto e = s.opener.open(url)) {
            error = *e;
            return std::nullopt;
        }
        // Success answers JSON null.
        return std::string("null");
    }
    // Any name that matched none of the branches above ends here.
    error = "command " + cmd + " is not available in this shell";
    return std::nullopt;
}

} // namespace shell
