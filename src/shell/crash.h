// What a window does when an engine process ends under it: the page is loaded
// again, or a notice takes its place when it keeps crashing.
#pragma once

#include <string>

#include <gtk/gtk.h>

#include "web_window.h"

namespace shell {

// The window's notice for a page that keeps crashing, hidden until needed.
GtkWidget* crash_notice_new(const WindowSpec& spec);
// Reloads the window's page, or shows its notice (`which` names the process).
void on_engine_ended(WebWindow& window, const char* which);
// Watches the window's web process, and the network process from its loads.
void connect_crash_handling(WebWindow& window);

} // namespace shell
