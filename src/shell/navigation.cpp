// Only top-level navigations of a view reach the handler, each with the address
// as the engine normalised it. With the engine module, a document the window
// would not load is stopped before its request and its address comes here as a
// message; its load then fails, and the page stays. What passes the module, or
// every document without it, is judged when its answer arrives (the UI process
// tells the main frame apart only then). A main-frame navigation that ends
// without one (an address the engine cannot load, a refused host of the page
// scheme, an unreachable server) is judged when it fails. An address that
// cannot be read is refused, and the window never shows the engine's error
// page: it stays on the page it has. A new window is never made; its address
// goes to the window's new-window handler.
#include "navigation.h"

#include "test_hooks.h"

namespace shell {

namespace {

// The handler's verdict; an address that cannot be read is refused.
bool allowed(const WebWindow& w, const char* uri) {
    auto url = uri ? parse_url(uri) : std::nullopt;
    return url && w.navigation_handler(*url);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          WebWindow* w) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    if (!w->navigation_handler) return FALSE;
    if (allowed(*w, webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response))))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* err, WebWindow* w) {
    test_hooks::log(std::string("failed ") + (uri ? uri : "") + " " +
                    (err ? g_quark_to_string(err->domain) + std::string(" ") + std::to_string(err->code) : ""));
    // Stopped loads, and those the guard already refused, were judged: among
    // them the documents the engine module stopped (their address came as its
    // message; the load fails on the stand-in address).
    bool judged = g_strcmp0(uri, kStoppedDocumentAddress) == 0 ||
                  (err && (g_error_matches(err, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                           g_error_matches(err, WEBKIT_POLICY_ERROR,
                                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)));
    if (!judged && w->navigation_handler) (void)allowed(*w, uri);
    return TRUE; // no error page: the window keeps its page
}

// A main-frame document the engine module stopped before its request went out.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, WebWindow* w) {
    if (g_strcmp0(webkit_user_message_get_name(message), kDocumentStoppedMessage) != 0) return FALSE;
    GVariant* v = webkit_user_message_get_parameters(message);
    const char* uri = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : nullptr;
    test_hooks::log(std::string("stopped ") + (uri ? uri : ""));
    if (w->navigation_handler) (void)allowed(*w, uri);
    return TRUE;
}

// Documents that come without an answer (a blank page, for one) reach the
// handler only once shown: one it refuses is left at once for the page before.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, WebWindow* w) {
    if (event != WEBKIT_LOAD_COMMITTED || !w->navigation_handler) return;
    if (allowed(*w, webkit_web_view_get_uri(view))) return;
    if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
    else webkit_web_view_load_uri(view, w->start_uri.c_str());
}

// A new window, asked for by the page or any of its frames: a link with a
// target (after the engine's own new-window policy check) or window.open, each
// arriving here once; pages may not open windows on their own, so the engine
// asks only on the user's gesture. No window is made: the address goes to the
// window's handler. One that cannot be read goes nowhere.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, WebWindow* w) {
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    test_hooks::log(std::string("new window ") + (uri ? uri : ""));
    auto url = uri ? parse_url(uri) : std::nullopt;
    if (url && w->new_window_handler) w->new_window_handler(*url);
    return nullptr;
}

} // namespace

void connect_navigation(WebWindow& window) {
    g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(window.view, "load-failed", G_CALLBACK(on_load_failed), &window);
    g_signal_connect(window.view, "user-message-received", G_CALLBACK(on_user_message), &window);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
    g_signal_connect(window.view, "create", G_CALLBACK(on_create), &window);
}

} // namespace shell
