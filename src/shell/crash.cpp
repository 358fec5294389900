#include "crash.h"

#include "app_state.h"
#include "test_hooks.h"

namespace shell {

namespace {

// A crashed engine process leaves the view empty. The page is loaded again once
// per crash; a crash soon after such a reload shows a short message instead, so
// that a page that cannot run does not crash and reload for ever. Nothing of
// the kept settings is touched.
constexpr gint64 kCrashAgainWindowUs = 10 * G_USEC_PER_SEC;

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, WebWindow* w) {
    on_engine_ended(*w, "web");
}

// The engine starts its network process on demand, and anew after an end.
void on_load_changed(WebKitWebView*, WebKitLoadEvent, WebWindow* w) { w->app->network_watch.scan(); }

} // namespace

GtkWidget* crash_notice_new(const WindowSpec& spec) {
    GtkWidget* label = gtk_label_new(nullptr);
    const uint8_t* c = spec.crash_notice_color;
    gchar* text = g_markup_printf_escaped("<span foreground=\"#%02X%02X%02X\" size=\"large\">%s</span>", c[0], c[1],
                                          c[2], spec.crash_notice.c_str());
    gtk_label_set_markup(GTK_LABEL(label), text);
    g_free(text);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_widget_set_no_show_all(label, TRUE);
    return label;
}

void on_engine_ended(WebWindow& w, const char* which) {
    test_hooks::log(std::string("ended ") + which);
    const gint64 now = g_get_monotonic_time();
    if (w.reloaded_at && now - w.reloaded_at < kCrashAgainWindowUs) {
        if (!gtk_widget_get_visible(w.notice)) {
            gtk_widget_hide(GTK_WIDGET(w.view));
            gtk_widget_show(w.notice);
            test_hooks::log("notice shown");
        }
        return;
    }
    w.reloaded_at = now;
    const char* uri = webkit_web_view_get_uri(w.view);
    auto url = uri ? parse_url(uri) : std::nullopt;
    webkit_web_view_load_uri(w.view, url && is_page_origin(*url) ? uri : w.start_uri.c_str());
}

void connect_crash_handling(WebWindow& window) {
    g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
}

} // namespace shell
