// Test builds of the shell, steered by environment variables:
//   PV_TEST_LOG              file that receives one line per event (loads, ends of
//                            engine processes, the crash and hang notices and where
//                            their buttons are drawn, refused documents, printing: the
//                            name proposed, the moment its dialog is on screen, the file
//                            it proposes once a printer to a file is picked, its end;
//                            and the moments of the steps of start-up and of each load);
//                            addresses handed to the system are logged there instead
//                            of opened
//   PV_TEST_EVAL             file holding the body of an async function, run in the page
//                            a while after each load; its result is logged
//   PV_TEST_INIT             file holding a script added to every window's own
//   PV_TEST_PRINT_PDF        printing writes this PDF file, without a dialog
//   PV_TEST_ASSET_DELAY_MS   the program's own files are answered this much later
//   PV_TEST_IGNORE_TLS       certificate errors are ignored (a local fixture proxy)
//   PV_TEST_CACHE_MODEL      "web-browser", "document-browser" or "document-viewer"
//   PV_TEST_MEMORY_LIMIT     "MB" or "MB,seconds": the engine's memory limit and its
//                            poll interval; "0" leaves the engine's defaults
//   PV_TEST_HW_ACCEL         "never" keeps drawing in software; anything else leaves
//                            it to the engine
//   PV_TEST_DRAWS            every draw of a web view into its window is logged with
//                            its moment (the end of a frame as the user sees it)
// The page may also call "test.judge_addresses": addresses put through the
// engine's own parser and then the window's navigation handler; and "test.log"
// { line }: the line goes into the log, after "page ".
#include "test_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace shell::test_hooks {

namespace {

std::string file_named_by(const char* var) {
    const char* path = std::getenv(var);
    if (!path) return {};
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A script to run in a page once it has settled.
struct PendingEval {
    WebKitWebView* view;
    std::string uri;
    std::string script;
};

void on_eval_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (!v) {
        log(std::string("evalerror ") + (err ? err->message : "?"));
        g_clear_error(&err);
        return;
    }
    gchar* json = jsc_value_to_json(v, 0);
    log(std::string("eval ") + (json ? json : "null"));
    g_free(json);
    g_object_unref(v);
}

// Runs only if the page is still there and settled: evaluating while the page
// has a navigation scheduled would hold it up.
gboolean run_pending_eval(gpointer data) {
    auto* pending = static_cast<PendingEval*>(data);
    const char* now = webkit_web_view_get_uri(pending->view);
    if (now && pending->uri == now && !webkit_web_view_is_loading(pending->view))
        webkit_web_view_call_async_javascript_function(pending->view, pending->script.c_str(), -1, nullptr,
                                                       nullptr, nullptr, nullptr, on_eval_done, nullptr);
    g_object_unref(pending->view);
    delete pending;
    return G_SOURCE_REMOVE;
}

// An answer held back for a while.
struct DelayedAnswer {
    WebKitURISchemeRequest* request;
    Step answer;
};

gboolean run_delayed_answer(gpointer data) {
    auto* delayed = static_cast<DelayedAnswer*>(data);
    delayed->answer();
    g_object_unref(delayed->request);
    delete delayed;
    return G_SOURCE_REMOVE;
}

void on_printed(WebKitPrintOperation*, gpointer) { log("printed"); }

gboolean on_drawn(GtkWidget* widget, cairo_t*, gpointer name) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(widget, top, gtk_widget_get_allocated_width(widget) / 2,
                                     gtk_widget_get_allocated_height(widget) / 2, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    log(*static_cast<std::string*>(name) + " drawn at " + std::to_string(ox + x) + " " + std::to_string(oy + y));
    g_signal_handlers_disconnect_by_data(widget, name);
    delete static_cast<std::string*>(name);
    return FALSE;
}

gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer) {
    char times[64];
    std::snprintf(times, sizeof times, "drawn %.3f %.3f", static_cast<double>(g_get_real_time()) / 1000.0,
                  static_cast<double>(g_get_monotonic_time()) / 1000.0);
    log(times);
    return FALSE;
}

} // namespace

void log(std::string_view line) {
    static std::mutex m;
    const char* path = std::getenv("PV_TEST_LOG");
    if (!path) return;
    std::lock_guard<std::mutex> lock(m);
    std::ofstream(path, std::ios::app) << line << "\n";
}

void mark(std::string_view step) {
    if (!std::getenv("PV_TEST_LOG")) return;
    char times[64];
    std::snprintf(times, sizeof times, " %.3f %.3f", static_cast<double>(g_get_real_time()) / 1000.0,
                  static_cast<double>(g_get_monotonic_time()) / 1000.0);
    log(std::string("mark ") + std::string(step) + times);
}

void log_when_drawn(GtkWidget* widget, std::string_view name) {
    if (!std::getenv("PV_TEST_LOG")) return;
    g_signal_connect_after(widget, "draw", G_CALLBACK(on_drawn), new std::string(name));
}

namespace {

// The file the dialog proposes when the user picks a printer that prints to a file.
void on_printer_picked(GtkPrintUnixDialog* dialog, GParamSpec*, gpointer) {
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
    const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
    if (uri) log(std::string("print-file ") + uri);
    g_object_unref(settings);
}

} // namespace

void print_dialog_shown(GtkPrintUnixDialog* dialog) {
    mark("print dialog shown");
    g_signal_connect(dialog, "notify::selected-printer", G_CALLBACK(on_printer_picked), nullptr);
}

void log_draws(GtkWidget* view) {
    if (!std::getenv("PV_TEST_LOG") || !std::getenv("PV_TEST_DRAWS")) return;
    g_signal_connect_after(view, "draw", G_CALLBACK(on_view_drawn), nullptr);
}

void page_loaded(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    log(std::string("load ") + (uri ? uri : ""));
    std::string script = file_named_by("PV_TEST_EVAL");
    if (script.empty()) return;
    auto* pending = new PendingEval{WEBKIT_WEB_VIEW(g_object_ref(view)), uri ? uri : "", std::move(script)};
    g_timeout_add(250, run_pending_eval, pending);
}

void adjust_context(Context& context) {
    if (const char* m = std::getenv("PV_TEST_CACHE_MODEL")) {
        std::string v(m);
        if (v == "web-browser") context.cache_model = Context::CacheModel::WebBrowser;
        if (v == "document-browser") context.cache_model = Context::CacheModel::DocumentBrowser;
        if (v == "document-viewer") context.cache_model = Context::CacheModel::DocumentViewer;
    }
    if (const char* m = std::getenv("PV_TEST_MEMORY_LIMIT")) {
        context.memory_limit_mb = static_cast<unsigned>(std::atoi(m));
        const char* comma = std::strchr(m, ',');
        context.memory_poll_s = comma ? std::atof(comma + 1) : 0;
    }
    if (const char* a = std::getenv("PV_TEST_HW_ACCEL"))
        context.hardware_acceleration =
            std::string(a) == "never" ? Context::Acceleration::Never : Context::Acceleration::EngineDefault;
}

void adjust_data_manager(WebKitWebsiteDataManager* manager) {
    if (std::getenv("PV_TEST_IGNORE_TLS"))
        webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
}

std::vector<std::string> extra_init_scripts() {
    std::string script = file_named_by("PV_TEST_INIT");
    if (script.empty()) return {};
    return {std::move(script)};
}

void on_call(const std::string& command, const Json& args, const std::function<bool(const Url&)>& judge,
             Reply& reply, const Step& shell_step) {
    if (command == "test.log") {
        const auto line = args.is_object() ? args.find("line") : args.end();
        if (line != args.end() && line->is_string()) log("page " + line->get<std::string>());
        reply.resolve_json("null");
        return;
    }
    const auto list = args.is_object() ? args.find("addresses") : args.end();
    if (command != "test.judge_addresses" || list == args.end() || !list->is_array()) {
        shell_step();
        return;
    }
    Json out = Json::array();
    for (const Json& a : *list) {
        if (!a.is_string()) continue;
        WebKitURIRequest* r = webkit_uri_request_new(a.get<std::string>().c_str());
        std::string uri = webkit_uri_request_get_uri(r) ? webkit_uri_request_get_uri(r) : "";
        g_object_unref(r);
        auto url = parse_url(uri);
        bool allowed = url && judge && judge(*url);
        out.push_back({{"uri", uri}, {"parsed", url.has_value()}, {"allowed", allowed}});
    }
    reply.resolve_json(out.dump());
}

void on_answer(WebKitURISchemeRequest* request, const Step& answer) {
    const char* delay = std::getenv("PV_TEST_ASSET_DELAY_MS");
    if (!delay) {
        answer();
        return;
    }
    auto* delayed = new DelayedAnswer{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), answer};
    g_timeout_add(static_cast<guint>(std::atoi(delay)), run_delayed_answer, delayed);
}

std::optional<std::string> on_open(const std::string& url, const std::function<std::optional<std::string>()>& launch) {
    if (!std::getenv("PV_TEST_LOG")) return launch();
    log("open " + url);
    return std::nullopt;
}

void on_print(WebKitPrintOperation* operation, GtkPrintSettings* settings, const Step& with_dialog) {
    const char* pdf = std::getenv("PV_TEST_PRINT_PDF");
    if (!pdf) {
        with_dialog();
        return;
    }
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(pdf, nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(operation, settings);
    g_signal_connect(operation, "finished", G_CALLBACK(on_printed), nullptr);
    webkit_print_operation_print(operation);
}

} // namespace shell::test_hooks
