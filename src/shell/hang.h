// A web process that does not answer (a script that never ends, a stopped
// process) leaves the page frozen: a notice over the page says so and offers
// a reload; it goes again when the process answers again.
#pragma once

#include <gtk/gtk.h>

#include "web_window.h"

namespace shell {

// The window's hang notice, hidden until needed: a card with its text and a
// reload button, to lie over the view.
GtkWidget* hang_notice_new(const WindowSpec& spec, WebWindow& window);
// Follows whether the window's web process answers.
void connect_hang_watch(WebWindow& window);
// Whether the window's web process answered as last judged.
bool web_process_answers(const WebWindow& window);
// Forgets what is known of the window's web process and hides the hang
// notice: the process is about to be replaced, or none runs.
void reset_hang_watch(WebWindow& window);

} // namespace shell
