// Keys passed from the window to its page as an event (see page_keys.h).
#include "page_keys.h"

#include <gdk/gdk.h>

#include "command.h"

namespace shell {

namespace {

// Tells the page of a key, but only a page of the program's own origin: the event goes
// into the main frame's own script world, where the page listens for it.
void tell_page(WebWindow& w, const std::string& name) {
    const char* uri = webkit_web_view_get_uri(w.view);
    auto url = uri ? parse_url(uri) : std::nullopt;
    if (!url || !is_page_origin(*url)) return;
    const std::string script = "window.dispatchEvent(new CustomEvent(" + Json(w.page_key_event).dump() +
                               ", { detail: { key: " + Json(name).dump() + " } }));";
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Runs before the window hands the key to its focus widget (the web view), and lets it go
// on. A key that the engine's page leaves unhandled comes back to the window once more.
gboolean on_window_key_press(GtkWidget*, GdkEventKey* event, WebWindow* w) {
    for (const auto& [keyval, name] : w->page_keys) {
        if (event->keyval == keyval) {
            tell_page(*w, name);
            break;
        }
    }
    return FALSE;
}

} // namespace

void connect_page_keys(WebWindow& window, const std::vector<std::string>& keys, const std::string& event_name) {
    if (keys.empty() || event_name.empty()) return;
    for (const std::string& name : keys) {
        const guint keyval = gdk_keyval_from_name(name.c_str());
        if (keyval == GDK_KEY_VoidSymbol || keyval == 0) continue;
        window.page_keys.emplace_back(keyval, name);
    }
    if (window.page_keys.empty()) return;
    window.page_key_event = event_name;
    g_signal_connect(window.window, "key-press-event", G_CALLBACK(on_window_key_press), &window);
}

} // namespace shell
