// What a window does when an engine process ends under it: the page is loaded
// again, or a notice with a reload button takes its place when it keeps crashing.
#pragma once

#include <string_view>

#include <gtk/gtk.h>

#include "web_window.h"

namespace shell {

enum class EngineProcess { Web, Network };

// The window's notice for a page that keeps crashing, with its reload button.
GtkWidget* crash_notice_new(const WindowSpec& spec, WebWindow& window);
// Reloads the window's page, or shows its crash notice.
void on_engine_ended(WebWindow& window, EngineProcess which);
// Watches the window's web process, and the network process from its loads.
void connect_crash_handling(WebWindow& window);
// Loads the window's page again (its own page, else the start page) and shows
// it in place of any notice; a web process that does not answer is ended
// first, so that the load really happens. The kept settings are untouched.
void reload_page(WebWindow& window, std::string_view cause);

} // namespace shell
