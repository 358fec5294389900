#include "crash.h"

#include <string>

#include "app_state.h"
#include "hang.h"
#include "notice.h"
#include "test_hooks.h"

namespace shell {

namespace {

// A crashed web process leaves the view empty. The page is loaded again once
// per crash; a crash soon after such a reload (or after the user's reload)
// shows the crash notice instead, so that a page that cannot run does not crash
// and reload for ever. The end of the network process is no fault of the page:
// it is always followed by a quiet reload and never counts as a crash.
constexpr gint64 kCrashAgainWindowUs = 10 * G_USEC_PER_SEC;

bool crash_notice_shown(const WebWindow& w) {
    return gtk_stack_get_visible_child(GTK_STACK(w.pages)) == w.crash_notice;
}

void show_crash_notice(WebWindow& w) {
    reset_hang_watch(w);
    if (crash_notice_shown(w)) return;
    gtk_stack_set_visible_child(GTK_STACK(w.pages), w.crash_notice);
    gtk_widget_grab_focus(w.crash_reload);
    test_hooks::log("crash notice shown");
    test_hooks::log_when_drawn(w.crash_reload, "crash reload");
}

void show_page(WebWindow& w) {
    if (!crash_notice_shown(w)) return;
    gtk_stack_set_visible_child(GTK_STACK(w.pages), GTK_WIDGET(w.view));
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    test_hooks::log("page shown");
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, WebWindow* w) {
    // The shell's own end of a web process that did not answer: its reload follows.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    on_engine_ended(*w, EngineProcess::Web);
}

void on_crash_reload_clicked(GtkButton*, WebWindow* w) {
    w->reloaded_at = g_get_monotonic_time();
    reload_page(*w, "asked");
}

// The engine starts its network process on demand, and anew after an end.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, WebWindow* w) {
    w->app->network_watch.scan();
    // The page is shown whenever it loads; a test build says so when it is not.
    if (event == WEBKIT_LOAD_FINISHED && !gtk_widget_get_mapped(GTK_WIDGET(view)))
        test_hooks::log("page loaded out of sight");
}

} // namespace

GtkWidget* crash_notice_new(const WindowSpec& spec, WebWindow& window) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(box), notice_text_new(spec, spec.crash_notice), FALSE, FALSE, 0);
    window.crash_reload = notice_button_new(spec);
    g_signal_connect(window.crash_reload, "clicked", G_CALLBACK(on_crash_reload_clicked), &window);
    gtk_box_pack_start(GTK_BOX(box), window.crash_reload, FALSE, FALSE, 0);
    return box;
}

void on_engine_ended(WebWindow& w, EngineProcess which) {
    test_hooks::log(which == EngineProcess::Web ? "ended web" : "ended network");
    // Nothing runs behind the crash notice; its button loads the page again.
    if (crash_notice_shown(w)) return;
    if (which == EngineProcess::Network) {
        reload_page(w, "after network end");
        return;
    }
    const gint64 now = g_get_monotonic_time();
    if (w.reloaded_at && now - w.reloaded_at < kCrashAgainWindowUs) {
        show_crash_notice(w);
        return;
    }
    w.reloaded_at = now;
    reload_page(w, "after web end");
}

void reload_page(WebWindow& w, std::string_view cause) {
    if (!web_process_answers(w)) {
        test_hooks::log("web process ended by the shell");
        webkit_web_view_terminate_web_process(w.view);
    }
    reset_hang_watch(w);
    show_page(w);
    test_hooks::log("reload " + std::string(cause));
    const char* uri = webkit_web_view_get_uri(w.view);
    auto url = uri ? parse_url(uri) : std::nullopt;
    webkit_web_view_load_uri(w.view, url && is_page_origin(*url) ? uri : w.start_uri.c_str());
}

void connect_crash_handling(WebWindow& window) {
    g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
}

} // namespace shell
