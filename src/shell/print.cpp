// Printing a window's page, and the file name proposed when it is printed to a file.
#include "print.h"

#include "app_state.h"
#include "test_hooks.h"

namespace shell {

namespace {

constexpr size_t kMaxNameBytes = 200; // room for an extension within a 255-byte file name

// While a page prints, the view's own background is the window's print
// background, which fills every sheet where the page paints nothing (the
// engine paints the page's background only as far as its content reaches).
// The view's background before it, put back when printing ends.
struct PrintJob {
    WebWindow* window;
    WebKitWebView* view;
    GdkRGBA saved;
};

void on_print_finished(WebKitPrintOperation*, PrintJob* job) {
    webkit_web_view_set_background_color(job->view, &job->saved);
    job->window->printing = false;
}

void free_print_job(gpointer job, GClosure*) { delete static_cast<PrintJob*>(job); }

// Asks the user through the system print dialog.
void print_with_dialog(WebKitPrintOperation* op, GtkPrintSettings* settings, PrintJob* job) {
    webkit_print_operation_set_print_settings(op, settings);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(job->view));
    if (webkit_print_operation_run_dialog(op, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr) ==
        WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL)
        on_print_finished(op, job);
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* op, WebWindow* w) {
    auto* job = new PrintJob{w, view, {}};
    w->printing = true;
    webkit_web_view_get_background_color(view, &job->saved);
    webkit_web_view_set_background_color(view, &w->print_background);
    g_signal_connect_data(op, "finished", G_CALLBACK(on_print_finished), job, free_print_job, GConnectFlags(0));

    GtkPrintSettings* settings = gtk_print_settings_new();
    if (const auto& page = w->app->context.print_page) {
        GtkPageSetup* setup = page_setup_new(*page);
        webkit_print_operation_set_page_setup(op, setup);
        gtk_print_settings_set_paper_size(settings, gtk_page_setup_get_paper_size(setup));
        gtk_print_settings_set_orientation(settings, gtk_page_setup_get_orientation(setup));
        g_object_unref(setup);
    }
    // The file name proposed for "Print to File" follows the page's title.
    const char* title = webkit_web_view_get_title(view);
    const std::string name = print_file_name(title ? title : "");
    if (!name.empty()) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, name.c_str());
    test_hooks::log("print-name " + name);
    test_hooks::on_print(op, settings, [&] { print_with_dialog(op, settings, job); });
    g_object_unref(settings);
    return TRUE;
}

} // namespace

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
