// One window of the application with the one web view that fills it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge_session.h"
#include "hang_watch.h"
#include "shell.h"

namespace shell {

struct WebWindow {
    App::State* app = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::function<bool(const Url&)> navigation_handler; // may be empty: every document allowed
    std::function<void(const Url&)> new_window_handler; // may be empty: new windows come to nothing
    GdkRGBA print_background{1, 1, 1, 1};
    std::string start_uri;  // the page the window was opened on
    gint64 reloaded_at = 0; // monotonic time of the last reload after a web process's end
    // Shows either the view or the crash notice in its place, never both.
    GtkWidget* pages = nullptr;
    GtkWidget* crash_notice = nullptr; // in place of the view when the page keeps crashing
    GtkWidget* crash_reload = nullptr; // its button
    HangWatch hang;
    // A print of the page is under way (asked for, its dialog open, or its pages
    // being made); page calls waiting for it to end.
    bool printing = false;
    std::vector<std::shared_ptr<Reply>> print_waiters;
    std::shared_ptr<BridgeSession> bridge = std::make_shared<BridgeSession>();
    std::vector<std::pair<guint, std::string>> page_keys; // key value, GDK name (page_keys.cpp)
    std::string page_key_event;                          // the DOM event they come as
};

// Sets the icon the window manager shows for `window`.
void set_window_icon(GtkWidget* window, const Icon& icon);

} // namespace shell
