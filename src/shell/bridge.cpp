#include "bridge.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>

#include "app_state.h"
#include "core_commands.h"
#include "print.h"
#include "test_hooks.h"

namespace shell {

namespace {

constexpr const char* kHandlerName = "shellInvoke";

constexpr const char* kPageGoneText = "the page that made the call has gone";

// Answer to one page call; usable from any thread.
class BridgeReply : public Reply {
public:
    BridgeReply(WebKitScriptMessageReply* r, JSCContext* ctx, const WebWindow& w)
        : reply_(webkit_script_message_reply_ref(r)), ctx_(JSC_CONTEXT(g_object_ref(ctx))),
          session_(w.bridge), pages_(w.bridge->page_counter()), page_(w.bridge->page()) {}
    ~BridgeReply() override {
        if (!answered_.exchange(true)) post(false, "the command ended without an answer", {});
        // The engine objects are released on the main loop.
        g_main_context_invoke(nullptr, release, new Answer{reply_, ctx_, false, {}, {}, 0, {}});
    }
    void resolve_json(std::string json_text, Handover handover = {}) override {
        if (!answered_.exchange(true)) post(true, std::move(json_text), std::move(handover));
    }
    void reject(std::string message) override {
        if (!answered_.exchange(true)) post(false, std::move(message), {});
    }
    bool wanted() const override { return pages_->load() == page_; }

private:
    // An answer on its way to the main loop, with its own references.
    struct Answer {
        WebKitScriptMessageReply* reply;
        JSCContext* ctx;
        bool ok;
        std::string text;
        std::weak_ptr<BridgeSession> session;
        std::uint64_t page;
        Handover handover; // fires when the Answer goes, unless a parcel took it
    };
    void post(bool ok, std::string text, Handover handover) {
        g_main_context_invoke(nullptr, deliver,
                              new Answer{webkit_script_message_reply_ref(reply_), JSC_CONTEXT(g_object_ref(ctx_)),
                                         ok, std::move(text), session_, page_, std::move(handover)});
    }
    static gboolean deliver(gpointer data) {
        auto* a = static_cast<Answer*>(data);
        std::shared_ptr<BridgeSession> session = a->session.lock();
        if (!session || session->page() != a->page) {
            // Nothing is handed to the engine for a page that has gone.
            webkit_script_message_reply_return_error_message(a->reply, kPageGoneText);
        } else if (a->ok && a->text.size() > BridgeSession::kPieceBytes) {
            // A long answer waits here; the bridge script takes it in pieces.
            const BridgeSession::Parcel parcel = session->park(std::move(a->text), std::move(a->handover));
            JSCValue* v = jsc_value_new_object(a->ctx, nullptr, nullptr);
            JSCValue* id = jsc_value_new_number(a->ctx, static_cast<double>(parcel.id));
            JSCValue* pieces = jsc_value_new_number(a->ctx, static_cast<double>(parcel.pieces));
            jsc_value_object_set_property(v, "parcel", id);
            jsc_value_object_set_property(v, "pieces", pieces);
            webkit_script_message_reply_return_value(a->reply, v);
            g_object_unref(pieces);
            g_object_unref(id);
            g_object_unref(v);
        } else if (a->ok) {
            // Handed over as text: no value tree is built here, and the bridge
            // script reads it with the keys in the order written.
            GBytes* bytes = g_bytes_new_static(a->text.data(), a->text.size());
            JSCValue* v = jsc_value_new_string_from_bytes(a->ctx, bytes);
            g_bytes_unref(bytes);
            std::string().swap(a->text); // the engine holds its own copy now
            webkit_script_message_reply_return_value(a->reply, v);
            g_object_unref(v);
        } else {
            webkit_script_message_reply_return_error_message(a->reply, a->text.c_str());
        }
        return release(a);
    }
    static gboolean release(gpointer data) {
        auto* a = static_cast<Answer*>(data);
        webkit_script_message_reply_unref(a->reply);
        g_object_unref(a->ctx);
        delete a;
        return G_SOURCE_REMOVE;
    }
    WebKitScriptMessageReply* reply_;
    JSCContext* ctx_;
    std::weak_ptr<BridgeSession> session_; // used on the main thread only
    BridgeSession::PageCounter pages_;
    std::uint64_t page_;
    std::atomic<bool> answered_{false};
};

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

// A property of the message, or nothing when the message is no object.
JSCValue* field_of(JSCValue* message, const char* name) {
    return jsc_value_is_object(message) ? jsc_value_object_get_property(message, name) : nullptr;
}

// The text of a string property (released), or nothing when it is none.
std::optional<std::string> take_text(JSCValue* v) {
    std::optional<std::string> out;
    if (v && jsc_value_is_string(v)) {
        gchar* t = jsc_value_to_string(v);
        out = t ? t : "";
        g_free(t);
    }
    if (v) g_object_unref(v);
    return out;
}

// A call from the page's own bridge: a command of a shell module
// ("module.command") the shell answers itself, or one for the program.
void dispatch(WebWindow& w, const std::string& cmd, Json args, const std::string& origin,
              const std::shared_ptr<BridgeReply>& answer) {
    App::State& s = *w.app;
    static const char* kModules[] = {"app.",  "event.", "image.", "menu.",    "path.",
                                     "resources.", "tray.", "webview.", "window.", "opener."};
    for (const char* m : kModules) {
        if (cmd.rfind(m, 0) != 0) continue;
        if (std::string(m) == "opener." && !s.opener_added) break;
        if (!command_granted(s.context.grants, cmd, w.label, origin)) {
            answer->reject(cmd + " not allowed");
            return;
        }
        // Printing is answered later, when its dialog is up or its print has ended.
        if (cmd == "webview.print") return print_command(w, args, answer);
        if (cmd == "webview.print_done") return print_done_command(w, answer);
        std::string error;
        auto result = core_command(w, cmd, args, error);
        if (result) answer->resolve_json(*result);
        else answer->reject(error);
        return;
    }
    Invocation inv{cmd, std::move(args), w.label, origin, answer};
    if (!s.dispatcher || !s.dispatcher(inv)) answer->reject(unknown_command_text(cmd));
}

// The bridge script takes the next piece of a long answer.
void hand_piece(WebWindow& w, JSCValue* id_value, BridgeReply& answer) {
    const double id = jsc_value_is_number(id_value) ? jsc_value_to_double(id_value) : -1;
    std::optional<std::string> piece;
    if (id >= 1 && id <= 9007199254740991.0 && id == static_cast<double>(static_cast<std::uint64_t>(id)))
        piece = w.bridge->take(static_cast<std::uint64_t>(id));
    // A piece is short enough to go as it is; the script joins the pieces.
    if (piece) answer.resolve_json(std::move(*piece));
    else answer.reject("no such answer: it was taken, dropped or never there");
}

void on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       WebWindow* w) {
    auto answer = std::make_shared<BridgeReply>(reply, jsc_value_get_context(message), *w);
    // The message is read field by field, so that a bad argument is named
    // rather than taken for a forged call.
    auto key = take_text(field_of(message, "key"));
    if (!key || *key != w->app->bridge_key) {
        answer->reject("call refused: not from the page's own bridge");
        return;
    }
    if (JSCValue* take = field_of(message, "take"); take && !jsc_value_is_undefined(take)) {
        hand_piece(*w, take, *answer);
        g_object_unref(take);
        return;
    } else if (take) {
        g_object_unref(take);
    }
    auto cmd_text = take_text(field_of(message, "cmd"));
    if (!cmd_text) {
        answer->reject("call refused: not from the page's own bridge");
        return;
    }
    const std::string cmd = std::move(*cmd_text);
    Json args = Json::object();
    if (JSCValue* args_value = field_of(message, "args"); args_value && !jsc_value_is_undefined(args_value)) {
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
    const std::string origin = origin_of(webkit_web_view_get_uri(w->view));
    test_hooks::on_call(cmd, args, w->navigation_handler, *answer,
                        [&] { dispatch(*w, cmd, std::move(args), origin, answer); });
}

} // namespace

std::string new_bridge_key() {
    std::random_device rd;
    std::ostringstream o;
    for (int i = 0; i < 4; ++i) {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%08x", rd());
        o << buf;
    }
    return o.str();
}

// Only this script knows the key; calls from frames (which see the same
// message handler) fail it.
std::string bridge_script(const std::string& key) {
    return R"JS((function () {
  if (window.__shell) return;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS" +
           std::string(kHandlerName) + R"JS(;
  if (!h) return;
  var post = h.postMessage.bind(h), key = ")JS" + key + R"JS(", parse = JSON.parse;
  // The host answers with JSON text, read here: keys keep the host's order. A
  // long text comes as a parcel instead, whose pieces are taken one after
  // another and read as one text.
  var read = function (v) {
    if (typeof v === "string") return parse(v);
    var text = "", left = v.pieces;
    var more = function (piece) {
      text += piece;
      return --left > 0 ? post({ key: key, take: v.parcel }).then(more) : parse(text);
    };
    return post({ key: key, take: v.parcel }).then(more);
  };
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

namespace {

// A new document, or the end of the engine process that held the old one.
void on_page_committed(WebKitWebView*, WebKitLoadEvent event, WebWindow* w) {
    if (event == WEBKIT_LOAD_COMMITTED) w->bridge->page_changed();
}
void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, WebWindow* w) {
    w->bridge->page_changed();
}

} // namespace

void watch_pages(WebWindow& window) {
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_page_committed), &window);
    g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_page_process_ended), &window);
}

void connect_bridge(WebKitUserContentManager* content, WebWindow& window) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(on_script_message), &window);
}

} // namespace shell
