// Printing a window's page, asked for by window.print() or by the page's print
// command, and the file name proposed when it is printed to a file.
#include "print.h"

#include <gtk/gtkunixprint.h>

#include "app_state.h"
#include "test_hooks.h"

namespace shell {

namespace {

constexpr size_t kMaxNameBytes = 200; // room for an extension within a 255-byte file name

// One print of a window's page, from its start until its pages are made or its
// dialog was cancelled. While it lasts, the view's own background is the
// window's print background, which fills every sheet where the page paints
// nothing (the engine paints the page's background only as far as its content
// reaches); `saved` is the view's background before it.
struct PrintJob {
    WebWindow* window;
    WebKitPrintOperation* op; // a reference of its own
    GdkRGBA saved;
};

// Ends a print: the view's background back, the window free to print again, and
// the page calls waiting for that answered.
void end_print(PrintJob* job) {
    g_signal_handlers_disconnect_by_data(job->op, job);
    WebWindow& w = *job->window;
    webkit_web_view_set_background_color(w.view, &job->saved);
    g_object_unref(job->op);
    delete job;
    w.printing = false;
    test_hooks::log("print-over");
    auto waiters = std::move(w.print_waiters);
    w.print_waiters.clear();
    for (auto& r : waiters) r->resolve_json("null");
}

void on_print_finished(WebKitPrintOperation*, PrintJob* job) { end_print(job); }

void on_print_failed(WebKitPrintOperation*, GError* error, PrintJob*) {
    test_hooks::log(std::string("print-failed ") + (error ? error->message : ""));
}

// Watches, while a print dialog runs, for that dialog to be on screen: a print
// dialog of the window whose own window the display has mapped.
struct DialogWatch {
    GtkWindow* parent;
    std::shared_ptr<Reply> reply; // answered when the dialog is up; may be empty
    gulong hook = 0;              // 0 once the dialog was seen (the hook is gone then)
};

gboolean on_widget_mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    auto* watch = static_cast<DialogWatch*>(data);
    auto* widget = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!GTK_IS_PRINT_UNIX_DIALOG(widget) || gtk_window_get_transient_for(GTK_WINDOW(widget)) != watch->parent)
        return TRUE; // not this print's dialog: keep watching
    watch->hook = 0;
    test_hooks::print_dialog_shown(GTK_PRINT_UNIX_DIALOG(widget));
    if (watch->reply) watch->reply->resolve_json("null");
    return FALSE; // seen: the hook goes
}

// Asks the user through the system print dialog; answers `reply` once the dialog
// is up, or refuses it when the dialog ended without having been shown.
void print_with_dialog(PrintJob* job, GtkPrintSettings* settings, const std::shared_ptr<Reply>& reply) {
    WebKitPrintOperation* op = job->op;
    webkit_print_operation_set_print_settings(op, settings);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(job->window->view));
    GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    DialogWatch watch{parent, reply};
    static const guint mapped = g_signal_lookup("map-event", GTK_TYPE_WIDGET);
    watch.hook = g_signal_add_emission_hook(mapped, 0, on_widget_mapped, &watch, nullptr);
    // Runs the dialog's own loop until the user closes it; the job may have
    // ended by the time it returns.
    const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(op, parent);
    if (watch.hook != 0) {
        g_signal_remove_emission_hook(mapped, watch.hook);
        if (reply) reply->reject("the print dialog could not be shown");
    }
    // A cancelled dialog prints nothing, and the operation says no more.
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) end_print(job);
}

// Prints the window's page through `op` on the context's sheet, proposing
// `name` for a file; `reply` (may be empty) is answered once the dialog is up.
void run_print(WebWindow& w, WebKitPrintOperation* op, const std::string& name,
               const std::shared_ptr<Reply>& reply) {
    w.printing = true;
    auto* job = new PrintJob{&w, WEBKIT_PRINT_OPERATION(g_object_ref(op)), {}};
    webkit_web_view_get_background_color(w.view, &job->saved);
    webkit_web_view_set_background_color(w.view, &w.print_background);
    g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), job);
    g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), job);

    GtkPrintSettings* settings = gtk_print_settings_new();
    if (const auto& page = w.app->context.print_page) {
        GtkPageSetup* setup = page_setup_new(*page);
        webkit_print_operation_set_page_setup(op, setup);
        gtk_print_settings_set_paper_size(settings, gtk_page_setup_get_paper_size(setup));
        gtk_print_settings_set_orientation(settings, gtk_page_setup_get_orientation(setup));
        g_object_unref(setup);
    }
    if (!name.empty()) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, name.c_str());
    test_hooks::log("print-name " + name);
    bool asked = false;
    test_hooks::on_print(op, settings, [&] {
        asked = true;
        print_with_dialog(job, settings, reply);
    });
    // A test build that printed without a dialog has nothing to show.
    if (!asked && reply) reply->resolve_json("null");
    g_object_unref(settings);
}

// window.print(): the file name proposed follows the page's title.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation* op, WebWindow* w) {
    if (w->printing) {
        test_hooks::log("print-refused under way");
        return TRUE; // one print at a time: this one is dropped
    }
    const char* title = webkit_web_view_get_title(view);
    run_print(*w, op, print_file_name(title ? title : ""), nullptr);
    return TRUE;
}

// A print the page asked for through the bridge, started from the main loop
// rather than from within the page's call.
struct PrintRequest {
    WebWindow* window;
    std::string name;
    std::shared_ptr<Reply> reply;
};

gboolean start_requested_print(gpointer data) {
    std::unique_ptr<PrintRequest> req(static_cast<PrintRequest*>(data));
    WebKitPrintOperation* op = webkit_print_operation_new(req->window->view);
    run_print(*req->window, op, req->name, req->reply);
    g_object_unref(op);
    return G_SOURCE_REMOVE;
}

} // namespace

void print_command(WebWindow& w, const Json& args, const std::shared_ptr<Reply>& reply) {
    static const std::string cmd = "webview.print";
    const auto it = args.is_object() ? args.find("name") : args.end();
    if (it == args.end() || !it->is_string()) {
        reply->reject(invalid_argument_text(cmd, "name", "expected a string"));
        return;
    }
    std::string name = print_file_name(it->get<std::string>());
    if (name.empty()) {
        reply->reject(invalid_argument_text(cmd, "name", "no usable file name"));
        return;
    }
    if (w.printing) {
        reply->reject("a print of this window is under way");
        return;
    }
    w.printing = true; // from the call on: a second call is refused
    test_hooks::mark("print asked");
    g_idle_add_full(G_PRIORITY_DEFAULT, start_requested_print, new PrintRequest{&w, std::move(name), reply},
                    nullptr);
}

void print_done_command(WebWindow& w, const std::shared_ptr<Reply>& reply) {
    if (w.printing) w.print_waiters.push_back(reply);
    else reply->resolve_json("null");
}

GtkPageSetup* page_setup_new(const Context::PageSetup& page) {
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* paper = gtk_paper_size_new(page.paper.c_str());
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    gtk_page_setup_set_orientation(setup, page.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE
                                                         : GTK_PAGE_ORIENTATION_PORTRAIT);
    for (auto f : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin,
                   gtk_page_setup_set_left_margin, gtk_page_setup_set_right_margin})
        f(setup, page.margin_mm, GTK_UNIT_MM);
    return setup;
}

void connect_printing(WebWindow& window) {
    g_signal_connect(window.view, "print", G_CALLBACK(on_print), &window);
}

std::string print_file_name(std::string_view title) {
    if (!g_utf8_validate(title.data(), static_cast<gssize>(title.size()), nullptr)) return {};
    std::string out;
    bool blank = false; // a run of blanks is pending
    const char* p = title.data();
    const char* end = p + title.size();
    while (p < end) {
        const char* next = g_utf8_next_char(p);
        gunichar c = g_utf8_get_char(p);
        if (g_unichar_isspace(c) || g_unichar_iscntrl(c) || c == 0xFEFF) {
            blank = !out.empty();
        } else {
            if (blank) out += ' ';
            blank = false;
            if (c == '/' || c == '\\') out += '-';
            else out.append(p, static_cast<size_t>(next - p));
        }
        p = next;
    }
    // Not hidden, and never "." or "..".
    out.erase(0, out.find_first_not_of(". "));
    if (out.size() > kMaxNameBytes) {
        size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out;
}

} // namespace shell
