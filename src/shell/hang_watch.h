// What a window knows of whether its web process answers.
#pragma once

#include <gtk/gtk.h>

namespace shell {

struct HangWatch {
    GtkWidget* notice = nullptr; // over the view while the web process does not answer
    GtkWidget* reload = nullptr; // its button
    guint tick = 0;              // the check, once a second
    bool started = false;        // a page has been committed since the web process (re)started
    guint64 ping = 0;            // number of the last ping sent to the web process
    gint64 ping_sent_at = 0;     // monotonic time of the ping still unanswered; 0: none
    bool answering = true;       // as last judged
    guint notice_timer = 0;      // from "no answer" to showing the notice
};

} // namespace shell
