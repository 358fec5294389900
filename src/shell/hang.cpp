#include "hang.h"

#include "crash.h"
#include "notice.h"
#include "test_hooks.h"

namespace shell {

namespace {

// Two signs that the web process does not answer. The engine reports it once
// the process has left an input event without an answer for some seconds, but
// it checks only on some events: a key, or a click that no mouse movement went
// before (after a mouse movement over a stopped process, clicks were never
// reported; without input, nothing is). So the shell also sends the process a
// small message once a second, which the process answers from the thread that
// runs the page's scripts (the error for a message that it has no handler for
// is an answer too); a message left unanswered for a while means the same. The
// notice waits a little longer, so that a page that is only busy for a moment
// is left alone.
constexpr guint kCheckIntervalMs = 1000;
constexpr gint64 kPingAnswerUs = 3 * G_USEC_PER_SEC;
constexpr guint kHangNoticeDelayMs = 2000;
constexpr const char* kPingMessage = "shell.ping";

bool page_shown(const WebWindow& w) {
    return gtk_stack_get_visible_child(GTK_STACK(w.pages)) == GTK_WIDGET(w.view);
}

void hide_notice(WebWindow& w) {
    if (w.hang.notice_timer) {
        g_source_remove(w.hang.notice_timer);
        w.hang.notice_timer = 0;
    }
    if (!gtk_widget_get_visible(w.hang.notice)) return;
    gtk_widget_hide(w.hang.notice);
    test_hooks::log("hang notice hidden");
}

gboolean show_notice(gpointer window) {
    auto* w = static_cast<WebWindow*>(window);
    w->hang.notice_timer = 0;
    if (page_shown(*w) && !web_process_answers(*w)) { // only over the page: the crash notice stands alone
        gtk_widget_show(w->hang.notice);
        test_hooks::log("hang notice shown");
        test_hooks::log_when_drawn(w->hang.reload, "hang reload");
    }
    return G_SOURCE_REMOVE;
}

void judge(WebWindow& w) {
    const bool answering = web_process_answers(w);
    if (answering != w.hang.answering) {
        w.hang.answering = answering;
        test_hooks::log(answering ? "web process answers" : "web process does not answer");
    }
    if (answering) {
        hide_notice(w);
        return;
    }
    if (!gtk_widget_get_visible(w.hang.notice) && !w.hang.notice_timer)
        w.hang.notice_timer = g_timeout_add(kHangNoticeDelayMs, show_notice, &w);
}

struct PingCall {
    WebWindow* window;
    guint64 ping;
};

void on_ping_answered(GObject* view, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<PingCall*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (reply) g_object_unref(reply);
    g_clear_error(&error);
    WebWindow& w = *call->window;
    if (call->ping == w.hang.ping) {
        w.hang.ping_sent_at = 0;
        judge(w);
    }
    delete call;
}

// No ping while no web process runs (behind the crash notice), while one starts
// (until its first page is committed) and while the page waits for printing
// (the print dialog, the printing itself): the page does not answer then, and
// is not hung.
gboolean check(gpointer window) {
    auto* w = static_cast<WebWindow*>(window);
    if (!page_shown(*w) || !w->hang.started || w->printing) {
        ++w->hang.ping;
        w->hang.ping_sent_at = 0;
    } else if (!w->hang.ping_sent_at) {
        w->hang.ping_sent_at = g_get_monotonic_time();
        webkit_web_view_send_message_to_page(w->view, webkit_user_message_new(kPingMessage, nullptr), nullptr,
                                             on_ping_answered, new PingCall{w, ++w->hang.ping});
    }
    judge(*w);
    return G_SOURCE_CONTINUE;
}

void on_responsiveness_changed(WebKitWebView*, GParamSpec*, WebWindow* w) { judge(*w); }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, WebWindow* w) {
    if (event == WEBKIT_LOAD_COMMITTED) w->hang.started = true;
}

void on_reload_clicked(GtkButton*, WebWindow* w) { reload_page(*w, "asked"); }

} // namespace

GtkWidget* hang_notice_new(const WindowSpec& spec, WebWindow& window) {
    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(card, GTK_ALIGN_CENTER);
    style_notice_card(card, spec);
    gtk_box_pack_start(GTK_BOX(card), notice_text_new(spec, spec.hang_notice), FALSE, FALSE, 0);
    window.hang.reload = notice_button_new(spec);
    g_signal_connect(window.hang.reload, "clicked", G_CALLBACK(on_reload_clicked), &window);
    gtk_box_pack_start(GTK_BOX(card), window.hang.reload, FALSE, FALSE, 0);
    gtk_widget_show_all(card);
    gtk_widget_hide(card);
    gtk_widget_set_no_show_all(card, TRUE);
    return card;
}

void connect_hang_watch(WebWindow& window) {
    g_signal_connect(window.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed),
                     &window);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
    window.hang.tick = g_timeout_add(kCheckIntervalMs, check, &window);
}

bool web_process_answers(const WebWindow& w) {
    const bool ping_late = w.hang.ping_sent_at && g_get_monotonic_time() - w.hang.ping_sent_at >= kPingAnswerUs;
    return webkit_web_view_get_is_web_process_responsive(w.view) && !ping_late;
}

void reset_hang_watch(WebWindow& w) {
    ++w.hang.ping; // an answer still on its way is from the process before
    w.hang.ping_sent_at = 0;
    w.hang.started = false;
    w.hang.answering = true;
    hide_notice(w);
}

} // namespace shell
