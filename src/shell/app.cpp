// The application: event loop, web context with persistent storage, serving of
// the program's origin, windows with web views, the command bridge.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell.h"
#include "test_hooks.h"

namespace shell {

namespace {

constexpr const char* kHandlerName = "shellInvoke";

std::string random_key() {
    std::random_device rd;
    std::ostringstream o;
    for (int i = 0; i < 4; ++i) {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%08x", rd());
        o << buf;
    }
    return o.str();
}

// The bridge object placed in the main frame of every page. Only this script
// knows the key; calls from frames (which see the same message handler) fail it.
std::string bridge_script(const std::string& key) {
    return R"JS((function () {
  if (window.__shell) return;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS" +
           std::string(kHandlerName) + R"JS(;
  if (!h) return;
  var post = h.postMessage.bind(h), key = ")JS" + key + R"JS(", parse = JSON.parse;
  // The host answers with JSON text, read here: keys keep the host's order.
  var read = function (text) { return parse(text); };
  var api = Object.freeze({
    invoke: function (cmd, args) {
      try {
        return post({ key: key, cmd: String(cmd), args: args === undefined ? {} : args }).then(read);
      } catch (e) {
        return Promise.reject(e);
      }
    }
  });
  Object.defineProperty(window, "__shell", { value: api, writable: false, configurable: false, enumerable: false });
})();)JS";
}

// The link opener's click script: web, mail and telephone links that ask for a
// new window go to the system's handler.
const char* kLinkClickScript = R"JS((function () {
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && n.nodeName && String(n.nodeName).toUpperCase() === "A") { a = n; break; }
    }
    if (!a || !a.href) return;
    if (a.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    var u;
    try { u = new URL(a.href); } catch (err) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(u.protocol) < 0) return;
    e.preventDefault();
    if (window.__shell) window.__shell.invoke("opener.open_url", { url: u.href });
  });
})();)JS";

struct WindowRec {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::function<bool(const Url&)> nav;
    GdkRGBA print_background{1, 1, 1, 1};
    std::optional<Context::PageSetup> print_page;
    std::string start_uri;
    std::string product_name;
    gint64 reloaded_at = 0;      // monotonic time of the last reload after a crash
    GtkWidget* notice = nullptr; // shown instead of the page when it keeps crashing
};

// A crashed engine process leaves the view empty. The page is loaded again once
// per crash; a crash soon after such a reload shows a short message instead, so
// that a page that cannot run does not crash and reload for ever. Nothing of
// the kept settings is touched.
constexpr gint64 kCrashAgainWindowUs = 10 * G_USEC_PER_SEC;

void on_engine_ended(WindowRec& w, const char* which) {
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

// The engine reports an ended web process, but not an ended network process:
// then a page that was loading stays empty for good. The shell watches the
// network process itself (a pidfd polls for its end without reaping it; the
// engine keeps waiting for it as before) and treats its end like a crash.
class NetworkWatch {
public:
    std::function<void()> on_end;

    // Looks for the engine's network process among this process's children.
    void scan() {
        if (fd_ >= 0) return;
        DIR* d = opendir("/proc");
        if (!d) return;
        const pid_t self = getpid();
        while (dirent* e = readdir(d)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end) continue;
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // "pid (comm) state ppid ...": the name may hold blanks, so read from the last ')'.
            auto lparen = line.find('('), rparen = line.rfind(')');
            if (lparen == std::string::npos || rparen == std::string::npos || rparen < lparen) continue;
            std::string comm = line.substr(lparen + 1, rparen - lparen - 1);
            std::istringstream rest(line.substr(rparen + 1));
            char state = 0;
            long ppid = 0;
            rest >> state >> ppid;
            if (ppid != self || comm.rfind("WebKitNetwork", 0) != 0 || state == 'Z') continue;
            int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
            if (fd < 0) continue;
            fd_ = fd;
            g_unix_fd_add(fd_, G_IO_IN, [](gint fd, GIOCondition, gpointer p) -> gboolean {
                auto* self = static_cast<NetworkWatch*>(p);
                close(fd);
                self->fd_ = -1;
                if (self->on_end) self->on_end();
                return G_SOURCE_REMOVE;
            }, this);
            break;
        }
        closedir(d);
    }

private:
    int fd_ = -1;
};

// Answer to one page call; usable from any thread.
class BridgeReply : public Reply {
public:
    BridgeReply(WebKitScriptMessageReply* r, JSCContext* ctx)
        : reply_(webkit_script_message_reply_ref(r)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
    ~BridgeReply() override {
        if (!answered_.exchange(true)) post(false, "the command ended without an answer");
        // The engine objects are released on the main loop.
        auto* d = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply_, ctx_);
        g_main_context_invoke(nullptr, [](gpointer p) -> gboolean {
            auto* d = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(p);
            webkit_script_message_reply_unref(d->first);
            g_object_unref(d->second);
            delete d;
            return G_SOURCE_REMOVE;
        }, d);
    }
    void resolve_json(std::string json_text) override {
        if (!answered_.exchange(true)) post(true, std::move(json_text));
    }
    void reject(std::string message) override {
        if (!answered_.exchange(true)) post(false, std::move(message));
    }

private:
    struct Msg {
        WebKitScriptMessageReply* reply;
        JSCContext* ctx;
        bool ok;
        std::string text;
    };
    void post(bool ok, std::string text) {
        auto* m = new Msg{webkit_script_message_reply_ref(reply_), JSC_CONTEXT(g_object_ref(ctx_)), ok,
                          std::move(text)};
        g_main_context_invoke(nullptr, [](gpointer p) -> gboolean {
            auto* m = static_cast<Msg*>(p);
            if (m->ok) {
                // Handed over as text: no value tree is built here, and the
                // bridge script reads it with the keys in the order written.
                GBytes* bytes = g_bytes_new_static(m->text.data(), m->text.size());
                JSCValue* v = jsc_value_new_string_from_bytes(m->ctx, bytes);
                g_bytes_unref(bytes);
                webkit_script_message_reply_return_value(m->reply, v);
                g_object_unref(v);
            } else {
                webkit_script_message_reply_return_error_message(m->reply, m->text.c_str());
            }
            webkit_script_message_reply_unref(m->reply);
            g_object_unref(m->ctx);
            delete m;
            return G_SOURCE_REMOVE;
        }, m);
    }
    WebKitScriptMessageReply* reply_;
    JSCContext* ctx_;
    std::atomic<bool> answered_{false};
};

} // namespace

struct App::State {
    Context context;
    Opener opener;
    bool opener_added = false;
    bool link_click_script = true;
    CommandDispatcher dispatcher;
    std::string key = random_key();
    WebKitWebContext* web_context = nullptr;
    std::vector<std::unique_ptr<WindowRec>> windows;
    NetworkWatch network_watch;
    App app{this};
};

struct Builder::Impl {
    std::unique_ptr<App::State> state = std::make_unique<App::State>();
    std::function<std::optional<std::string>(App&)> setup;
    std::function<void()> on_end;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

Builder& Builder::add_opener(OpenerSettings settings) {
    impl_->state->opener_added = true;
    impl_->state->link_click_script = settings.link_click_script;
    return *this;
}
Builder& Builder::dispatcher(CommandDispatcher d) {
    impl_->state->dispatcher = std::move(d);
    return *this;
}
Builder& Builder::setup(std::function<std::optional<std::string>(App&)> hook) {
    impl_->setup = std::move(hook);
    return *this;
}

Builder& Builder::on_end(std::function<void()> hook) {
    impl_->on_end = std::move(hook);
    return *this;
}

std::string web_extension_dir() {
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    gchar* dir = exe ? g_path_get_dirname(exe) : nullptr;
    // Without the executable's folder, a folder that holds no module.
    std::string out = dir ? std::string(dir) + "/web-extensions" : std::string("/nonexistent");
    g_free(dir);
    g_free(exe);
    return out;
}

std::string default_data_dir(const std::string& identifier) {
    return std::string(g_get_user_data_dir()) + "/" + identifier;
}

const Context& App::context() const { return s_->context; }
Opener& App::opener() { return s_->opener; }

// Core commands the shell answers itself (module.command → answer JSON text).
std::optional<std::string> core_command(App::State& s, WindowRec& w, const std::string& cmd,
                                        const Json& args, std::string& error);

namespace {

std::string origin_of(const char* uri) {
    if (!uri) return "null";
    auto u = parse_url(uri);
    if (!u || !u->has_host) return "null";
    std::string o = u->scheme + "://" + u->host;
    if (u->port >= 0) o += ":" + std::to_string(u->port);
    return o;
}

Json parse_value(JSCValue* v) {
    gchar* text = jsc_value_to_json(v, 0);
    Json out = text ? Json::parse(text, nullptr, false) : Json(Json::value_t::discarded);
    g_free(text);
    return out;
}

// The JSON value of a page's argument. Text that is not valid Unicode (a lone
// UTF-16 surrogate) or a value JSON cannot express sets `error` to the shell's
// argument error, naming the first key of an object argument that holds it.
Json json_of(JSCValue* v, const std::string& cmd, std::string& error) {
    Json out = parse_value(v);
    if (!out.is_discarded()) return out;
    std::string name = "args";
    if (jsc_value_is_object(v) && !jsc_value_is_array(v)) {
        gchar** keys = jsc_value_object_enumerate_properties(v);
        for (gchar** k = keys; k && *k; ++k) {
            JSCValue* item = jsc_value_object_get_property(v, *k);
            bool bad = parse_value(item).is_discarded();
            g_object_unref(item);
            if (bad) {
                name = *k;
                break;
            }
        }
        g_strfreev(keys);
    }
    error = invalid_argument_text(cmd, name, "not valid Unicode text or not a JSON value");
    return Json();
}

void dispatch(App::State& s, WindowRec& w, const std::string& cmd, Json args, const std::string& origin,
              const std::shared_ptr<BridgeReply>& answer);

void on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
               gpointer data) {
    auto* pair = static_cast<std::pair<App::State*, WindowRec*>*>(data);
    App::State& s = *pair->first;
    WindowRec& w = *pair->second;
    auto answer = std::make_shared<BridgeReply>(reply, jsc_value_get_context(value));

    // The message is read field by field, so that a bad argument is named
    // rather than taken for a forged call.
    auto field = [&](const char* name) -> JSCValue* {
        return jsc_value_is_object(value) ? jsc_value_object_get_property(value, name) : nullptr;
    };
    auto text_of = [](JSCValue* v) -> std::optional<std::string> {
        if (!v || !jsc_value_is_string(v)) return std::nullopt;
        gchar* t = jsc_value_to_string(v);
        std::string out = t ? t : "";
        g_free(t);
        return out;
    };
    JSCValue* key_value = field("key");
    JSCValue* cmd_value = field("cmd");
    auto key = text_of(key_value), cmd_text = text_of(cmd_value);
    if (key_value) g_object_unref(key_value);
    if (cmd_value) g_object_unref(cmd_value);
    if (!key || *key != s.key || !cmd_text) {
        answer->reject("call refused: not from the page's own bridge");
        return;
    }
    std::string cmd = std::move(*cmd_text);
    Json args = Json::object();
    if (JSCValue* args_value = field("args"); args_value && !jsc_value_is_undefined(args_value)) {
        std::string error;
        args = json_of(args_value, cmd, error);
        g_object_unref(args_value);
        if (!error.empty()) {
            answer->reject(error);
            return;
        }
    } else if (args_value) {
        g_object_unref(args_value);
    }
    std::string origin = origin_of(webkit_web_view_get_uri(w.view));
    test_hooks::on_call(cmd, args, w.nav, *answer, [&] { dispatch(s, w, cmd, std::move(args), origin, answer); });
}

// A call from the page's own bridge: a command of a shell module
// ("module.command") the shell answers itself, or one for the program.
void dispatch(App::State& s, WindowRec& w, const std::string& cmd, Json args, const std::string& origin,
              const std::shared_ptr<BridgeReply>& answer) {
    static const char* kModules[] = {"app.",  "event.", "image.", "menu.",    "path.",
                                     "resources.", "tray.", "webview.", "window.", "opener."};
    for (const char* m : kModules) {
        if (cmd.rfind(m, 0) != 0) continue;
        if (std::string(m) == "opener." && !s.opener_added) break;
        if (!command_granted(s.context.grants, cmd, w.label, origin)) {
            answer->reject(cmd + " not allowed");
            return;
        }
        std::string error;
        auto result = core_command(s, w, cmd, args, error);
        if (result) answer->resolve_json(*result);
        else answer->reject(error);
        return;
    }
    Invocation inv{cmd, std::move(args), w.label, origin, answer};
    if (!s.dispatcher || !s.dispatcher(inv)) answer->reject(unknown_command_text(cmd));
}

} // namespace

namespace {

GtkPageSetup* page_setup_of(const Context::PageSetup& page) {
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

void print_page(WebKitWebView* view, WebKitPrintOperation* op, const GdkRGBA& paper,
                const std::optional<Context::PageSetup>& page) {
    GdkRGBA saved;
    webkit_web_view_get_background_color(view, &saved);
    webkit_web_view_set_background_color(view, &paper);
    auto* keep = new GdkRGBA(saved);
    auto restore = +[](WebKitPrintOperation*, gpointer p) {
        auto* pair = static_cast<std::pair<WebKitWebView*, GdkRGBA*>*>(p);
        webkit_web_view_set_background_color(pair->first, pair->second);
    };
    auto* pair = new std::pair<WebKitWebView*, GdkRGBA*>(view, keep);
    g_signal_connect_data(op, "finished", G_CALLBACK(restore), pair,
                          [](gpointer p, GClosure*) {
                              auto* pair = static_cast<std::pair<WebKitWebView*, GdkRGBA*>*>(p);
                              delete pair->second;
                              delete pair;
                          },
                          GConnectFlags(0));

    GtkPrintSettings* settings = gtk_print_settings_new();
    if (page) {
        GtkPageSetup* setup = page_setup_of(*page);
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
    test_hooks::on_print(op, settings, [&] {
        webkit_print_operation_set_print_settings(op, settings);
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        if (webkit_print_operation_run_dialog(op, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr) ==
            WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL)
            restore(op, pair);
    });
    g_object_unref(settings);
}

} // namespace

std::optional<std::string> App::create_window(WindowSpec spec) {
    State& s = *s_;
    auto rec = std::make_unique<WindowRec>();
    rec->label = spec.label;
    rec->nav = spec.navigation_handler;

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!win) return "cannot create window";
    gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
    GdkGeometry geo{};
    geo.min_width = spec.min_width;
    geo.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GDK_HINT_MIN_SIZE);

    char css[160];
    std::snprintf(css, sizeof css, "window, window > * { background-color: rgba(%d,%d,%d,%.4f); }",
                  spec.background[0], spec.background[1], spec.background[2], spec.background[3] / 255.0);
    GtkCssProvider* prov = gtk_css_provider_new();
    gtk_css_provider_load_from_data(prov, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(prov),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(prov);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Every script runs only in documents of the program's own origin: no other
    // document ever holds the bridge or its key.
    const std::string own_pages = page_origin() + "/*";
    const gchar* const allow[] = {own_pages.c_str(), nullptr};
    auto add_script = [&](const std::string& js) {
        WebKitUserScript* us = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                      allow, nullptr);
        webkit_user_content_manager_add_script(ucm, us);
        webkit_user_script_unref(us);
    };
    add_script(bridge_script(s.key));
    if (s.opener_added && s.link_click_script) add_script(kLinkClickScript);
    for (const auto& js : spec.init_scripts) add_script(js);
    for (const auto& js : test_hooks::extra_init_scripts()) add_script(js);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);

    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context,
                                                       "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    if (!view) return "cannot create web view";
    rec->window = win;
    rec->view = view;

    GdkRGBA bg{spec.background[0] / 255.0, spec.background[1] / 255.0, spec.background[2] / 255.0,
               spec.background[3] / 255.0};
    webkit_web_view_set_background_color(view, &bg);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    const Context::Acceleration accel = s.context.hardware_acceleration;
    if (accel != Context::Acceleration::EngineDefault)
        webkit_settings_set_hardware_acceleration_policy(settings, accel == Context::Acceleration::Never
                                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    auto* ctx = new std::pair<App::State*, WindowRec*>(&s, rec.get());
    g_signal_connect_data(ucm, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                          G_CALLBACK(on_invoke), ctx,
                          [](gpointer p, GClosure*) { delete static_cast<std::pair<App::State*, WindowRec*>*>(p); },
                          GConnectFlags(0));

    // Navigation: only top-level navigations of this view reach the handler, each
    // with the address as the engine normalised it. With the engine module, a
    // document the window would not load is stopped before its request and its
    // address comes here as a message (below); what passes it, or every
    // document without it, is judged when its answer arrives (the UI process
    // tells the main frame apart only then). A main-frame navigation that ends
    // without one (an address the engine cannot load, a refused host of the page
    // scheme, an unreachable server) is judged when it fails. An address that
    // cannot be read is refused, and the window never shows the engine's error
    // page: it stays on the page it has.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                    gpointer p) -> gboolean {
                         if (t != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                         auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
                         if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) return FALSE;
                         auto* w = static_cast<WindowRec*>(p);
                         if (!w->nav) return FALSE;
                         const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
                         auto url = uri ? parse_url(uri) : std::nullopt;
                         if (!url || !w->nav(*url)) {
                             webkit_policy_decision_ignore(d);
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     rec.get());
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* err, gpointer p) -> gboolean {
                         auto* w = static_cast<WindowRec*>(p);
                         test_hooks::log(std::string("failed ") + (uri ? uri : "") + " " +
                                         (err ? g_quark_to_string(err->domain) + std::string(" ") + std::to_string(err->code) : ""));
                         // Stopped loads, and those the guard already refused, were judged.
                         bool judged = err && (g_error_matches(err, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                                               g_error_matches(err, WEBKIT_POLICY_ERROR,
                                                               WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
                         if (!judged && w->nav) {
                             auto url = uri ? parse_url(uri) : std::nullopt;
                             if (url) (void)w->nav(*url);
                         }
                         return TRUE; // no error page: the window keeps its page
                     }),
                     rec.get());
    // A main-frame document the engine module stopped before its request went out.
    g_signal_connect(view, "user-message-received",
                     G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* m, gpointer p) -> gboolean {
                         if (g_strcmp0(webkit_user_message_get_name(m), kDocumentStoppedMessage) != 0) return FALSE;
                         auto* w = static_cast<WindowRec*>(p);
                         GVariant* v = webkit_user_message_get_parameters(m);
                         const char* uri = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)
                                               ? g_variant_get_string(v, nullptr) : nullptr;
                         test_hooks::log(std::string("stopped ") + (uri ? uri : ""));
                         auto url = uri ? parse_url(uri) : std::nullopt;
                         if (url && w->nav) (void)w->nav(*url);
                         return TRUE;
                     }),
                     rec.get());
    // New windows are not opened; pages reach the system browser through the opener.
    // Printing: on the context's page setup, through the system print dialog. While printing, the view's own background
    // is the window's print background, which fills every sheet where the page
    // paints nothing (the engine paints the page's background only as far as its
    // content reaches).
    rec->print_page = s.context.print_page;
    rec->print_background = GdkRGBA{spec.print_background[0] / 255.0, spec.print_background[1] / 255.0,
                                    spec.print_background[2] / 255.0, spec.print_background[3] / 255.0};
    g_signal_connect(view, "print",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitPrintOperation* op, gpointer p) -> gboolean {
                         auto* w = static_cast<WindowRec*>(p);
                         print_page(v, op, w->print_background, w->print_page);
                         return TRUE;
                     }),
                     rec.get());
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer p) {
                         // The engine starts its network process on demand, and anew after an end.
                         static_cast<App::State*>(p)->network_watch.scan();
                         if (e == WEBKIT_LOAD_FINISHED) test_hooks::page_loaded(v);
                     }),
                     &s);
    // Documents that come without an answer (a blank page, for one) reach the
    // handler only once shown: one it refuses is left at once for the page before.
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer p) {
                         auto* w = static_cast<WindowRec*>(p);
                         if (e != WEBKIT_LOAD_COMMITTED || !w->nav) return;
                         const char* uri = webkit_web_view_get_uri(v);
                         auto url = uri ? parse_url(uri) : std::nullopt;
                         if (url && w->nav(*url)) return;
                         if (webkit_web_view_can_go_back(v)) webkit_web_view_go_back(v);
                         else webkit_web_view_load_uri(v, w->start_uri.c_str());
                     }),
                     rec.get());
    // Closing the last (only) window ends the program.
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

    // The view fills the window; the crash notice takes its place when needed.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    rec->notice = gtk_label_new(nullptr);
    gchar* notice = g_markup_printf_escaped(
        "<span foreground=\"#E5E5EA\" size=\"large\">%s ist wiederholt abgestürzt.\n"
        "Bitte schließen Sie das Fenster und starten Sie das Programm neu.</span>",
        s.context.product_name.c_str());
    gtk_label_set_markup(GTK_LABEL(rec->notice), notice);
    g_free(notice);
    gtk_label_set_justify(GTK_LABEL(rec->notice), GTK_JUSTIFY_CENTER);
    gtk_widget_set_no_show_all(rec->notice, TRUE);
    gtk_box_pack_start(GTK_BOX(box), rec->notice, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(win), box);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                         on_engine_ended(*static_cast<WindowRec*>(p), "web");
                     }),
                     rec.get());
    if (s.context.window_icon) {
        const Icon& ic = *s.context.window_icon;
        GBytes* bytes = g_bytes_new(ic.rgba.data(), ic.rgba.size());
        GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, ic.width, ic.height,
                                                  ic.width * 4);
        g_bytes_unref(bytes);
        if (pb) {
            gtk_window_set_icon(GTK_WINDOW(win), pb);
            g_object_unref(pb);
        }
    }
    if (spec.maximized) gtk_window_maximize(GTK_WINDOW(win));

    std::string start = page_origin() + "/";
    if (spec.start_page != "index.html") start += spec.start_page;
    rec->start_uri = start;
    webkit_web_view_load_uri(view, start.c_str());
    gtk_widget_show_all(win);
    s.windows.push_back(std::move(rec));
    return std::nullopt;
}

namespace {

// Answers the request with the asset's bytes.
void respond(WebKitURISchemeRequest* req, AssetResponse r) {
    auto* body = new std::string(std::move(r.body));
    GInputStream* stream = g_memory_input_stream_new_from_data(
        body->data(), static_cast<gssize>(body->size()), [](gpointer) {});
    // Keep the body alive as long as the stream.
    g_object_set_data_full(G_OBJECT(stream), "body", body,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* resp =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(resp, r.status, r.status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", page_origin().c_str());
    soup_message_headers_append(h, "Content-Type", r.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

void serve_request(WebKitURISchemeRequest* req, gpointer data) {
    auto* s = static_cast<App::State*>(data);
    // Only the program's own origin is served; any other host of the scheme is
    // another site, and its pages would find the program's storage empty.
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    auto url = uri ? parse_url(uri) : std::nullopt;
    if (!url || !is_page_origin(*url)) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the program's own origin");
        webkit_uri_scheme_request_finish_error(req, err);
        g_error_free(err);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(req);
    AssetResponse r = serve_asset(*s->context.assets, path ? path : "/");

    test_hooks::on_answer(req, [req, r = std::move(r)]() mutable { respond(req, std::move(r)); });
}

} // namespace

std::string Builder::run(Context context) {
    App::State& s = *impl_->state;
    s.context = std::move(context);
    test_hooks::adjust_context(s.context);
    if (!s.context.assets) return "no assets";

    if (!gtk_init_check(nullptr, nullptr)) {
        const char* d = std::getenv("DISPLAY");
        return std::string("cannot open display") + (d && *d ? std::string(" ") + d : std::string(": no display set"));
    }

    std::string data_dir = s.context.data_dir.empty() ? default_data_dir(s.context.identifier) : s.context.data_dir;
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + s.context.identifier;
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    test_hooks::adjust_data_manager(dm);
    const unsigned limit = s.context.memory_limit_mb;
    const double poll = s.context.memory_poll_s;
    WebKitMemoryPressureSettings* pressure = nullptr;
    if (limit > 0) {
        pressure = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(pressure, limit);
        if (poll > 0) webkit_memory_pressure_settings_set_poll_interval(pressure, poll);
        webkit_website_data_manager_set_memory_pressure_settings(pressure);
    }
    if (pressure) {
        s.web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", dm,
                                                        "memory-pressure-settings", pressure, nullptr));
        webkit_memory_pressure_settings_free(pressure);
    } else {
        s.web_context = webkit_web_context_new_with_website_data_manager(dm);
    }
    s.network_watch.on_end = [&s] {
        for (auto& w : s.windows) on_engine_ended(*w, "network");
    };
    // Found at the next load event, or within a second while none is watched.
    g_timeout_add_seconds(1, [](gpointer p) -> gboolean {
        static_cast<NetworkWatch*>(p)->scan();
        return G_SOURCE_CONTINUE;
    }, &s.network_watch);
    g_object_unref(dm);
    if (!s.web_context) return "cannot create the web context";

    if (!s.context.languages.empty()) {
        std::vector<const gchar*> langs;
        for (const auto& l : s.context.languages) langs.push_back(l.c_str());
        langs.push_back(nullptr);
        webkit_web_context_set_preferred_languages(s.web_context, langs.data());
    }

    const Context::CacheModel model = s.context.cache_model;
    webkit_web_context_set_cache_model(s.web_context, model == Context::CacheModel::DocumentViewer ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                                                      : model == Context::CacheModel::DocumentBrowser ? WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER
                                                                                                       : WEBKIT_CACHE_MODEL_WEB_BROWSER);

    if (s.context.document_web_hosts) {
        // The engine module that stops foreign documents before they are requested.
        g_signal_connect(s.web_context, "initialize-web-extensions",
                         G_CALLBACK(+[](WebKitWebContext* c, gpointer p) {
                             const auto& hosts = *static_cast<App::State*>(p)->context.document_web_hosts;
                             std::vector<const gchar*> v;
                             for (const auto& h : hosts) v.push_back(h.c_str());
                             webkit_web_context_set_web_extensions_directory(c, web_extension_dir().c_str());
                             webkit_web_context_set_web_extensions_initialization_user_data(
                                 c, g_variant_new_strv(v.data(), static_cast<gssize>(v.size())));
                         }),
                         &s);
    }

    std::string scheme(PAGE_SCHEME);
    webkit_web_context_register_uri_scheme(s.web_context, scheme.c_str(), serve_request, &s, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(s.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());

    if (impl_->setup) {
        // The set-up hook runs once the loop exists, before it handles anything else.
        struct Ctx { Builder::Impl* impl; App::State* s; };
        auto* c = new Ctx{impl_.get(), &s};
        g_idle_add_full(G_PRIORITY_HIGH, [](gpointer p) -> gboolean {
            auto* c = static_cast<Ctx*>(p);
            auto err = c->impl->setup(c->s->app);
            delete c;
            if (err) {
                std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", err->c_str());
                std::fflush(stderr);
                std::abort();
            }
            return G_SOURCE_REMOVE;
        }, c, nullptr);
    }
    gtk_main();
    if (impl_->on_end) impl_->on_end();
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace shell

namespace shell {

std::optional<std::string> core_command(App::State& s, WindowRec& w, const std::string& cmd,
                                        const Json& args, std::string& error) {
    const Context& c = s.context;
    GtkWindow* win = GTK_WINDOW(w.window);
    auto str = [](const std::string& v) { return Json(v).dump(); };
    auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
    GdkWindow* gdkw = gtk_widget_get_window(w.window);
    GdkWindowState st = gdkw ? gdk_window_get_state(gdkw) : GdkWindowState(0);

    if (cmd == "app.name") return str(c.product_name);
    if (cmd == "app.version") return str(c.version);
    if (cmd == "app.identifier") return str(c.identifier);
    if (cmd == "app.bundle_type") return str("binary");
    if (cmd == "app.shell_version") return str("1.0.0");
    if (cmd == "app.supports_multiple_windows") return flag(true);
    if (cmd == "window.title") return str(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
    if (cmd == "window.is_maximized") return flag(gtk_window_is_maximized(win));
    if (cmd == "window.is_fullscreen") return flag(st & GDK_WINDOW_STATE_FULLSCREEN);
    if (cmd == "window.is_minimized") return flag(st & GDK_WINDOW_STATE_ICONIFIED);
    if (cmd == "window.is_focused") return flag(gtk_window_is_active(win));
    if (cmd == "window.is_decorated") return flag(gtk_window_get_decorated(win));
    if (cmd == "window.is_resizable") return flag(gtk_window_get_resizable(win));
    if (cmd == "window.is_visible") return flag(gtk_widget_get_visible(w.window));
    if (cmd == "window.scale_factor") return std::to_string(gtk_widget_get_scale_factor(w.window));
    if (cmd == "window.inner_size") {
        int scale = gtk_widget_get_scale_factor(w.window);
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
        return Json{{"width", a.width * scale}, {"height", a.height * scale}}.dump();
    }
    if (cmd == "window.outer_size") {
        int scale = gtk_widget_get_scale_factor(w.window), wd, ht;
        gtk_window_get_size(win, &wd, &ht);
        return Json{{"width", wd * scale}, {"height", ht * scale}}.dump();
    }
    if (cmd == "window.outer_position") {
        int x, y;
        gtk_window_get_position(win, &x, &y);
        return Json{{"x", x}, {"y", y}}.dump();
    }
    if (cmd == "opener.open_url") {
        if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
            error = invalid_argument_text(cmd, "url", "expected a string");
            return std::nullopt;
        }
        std::string url = args["url"].get<std::string>();
        // An address that cannot be read is never handed to the system.
        if (!parse_url(url) || !link_in_scope(c.grants.link_scope, url)) {
            error = "not allowed to open url " + url;
            return std::nullopt;
        }
        if (auto e = s.opener.open(url)) {
            error = *e;
            return std::nullopt;
        }
        return std::string("null");
    }
    error = "command " + cmd + " is not available in this shell";
    return std::nullopt;
}

} // namespace shell
