// Engine module part: stops a main-frame document request whose address the
// window would not load, before it is sent, and tells the window so that its
// navigation handler judges the address. The stopped load fails; nothing takes
// the page's place.
#include <cstring>
#include <string>

#include "engine_module.h"
#include "shell.h"

namespace shell::engine {
namespace {

// What the guard keeps for one page: the web hosts its window shows, and the
// address of the last document it stopped for as long as the page still names
// that address (a stopped load leaves the page's address as it was while the
// load began; the next load, a commit or a move within the page changes it).
struct PageGuard {
    const std::vector<std::string>* web_hosts = nullptr;
    std::string stopped;
};

// Whether the request asks for a document (a page or a frame), as navigations
// do, rather than for a picture, a script or a page's own fetch.
bool asks_for_document(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* accept = headers ? soup_message_headers_get_one(headers, "Accept") : nullptr;
    return accept && std::strstr(accept, "text/html");
}

// Whether the request loads the page's main document. A navigation of the main
// frame (a link, a script, a form, a redirect's next hop) asks for a "document",
// a frame for an "iframe", anything else for its own kind. The engine names the
// kind only for requests to trustworthy addresses (https, local hosts); for
// the others (plain http, a redirect to a mail address) the page's address
// tells: while the main frame loads, the page's address is the one it is
// loading (for a redirect, the hop that answered with it). After a stop the
// page goes on naming the stopped address; a request for it then is the main
// frame's only when it asks for a document (the same link followed again).
bool is_main_document(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                      const PageGuard& guard) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    if (const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr)
        return g_ascii_strcasecmp(dest, "document") == 0;
    const char* loading = redirected ? webkit_uri_response_get_uri(redirected) : webkit_uri_request_get_uri(request);
    const char* shown = webkit_web_page_get_uri(page);
    if (!loading || !shown || std::strcmp(loading, shown) != 0) return false;
    return guard.stopped != shown || asks_for_document(request);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                         PageGuard* guard) {
    if (!is_main_document(page, request, redirected, *guard)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(request);
    auto url = uri ? shell::parse_url(uri) : std::nullopt;
    if (url && shell::document_allowed(*guard->web_hosts, *url)) return FALSE;
    // An address that is not UTF-8 text goes as an empty one, which the window refuses.
    const char* text = uri && g_utf8_validate(uri, -1, nullptr) ? uri : "";
    WebKitUserMessage* m = webkit_user_message_new(shell::kDocumentStoppedMessage, g_variant_new_string(text));
    webkit_web_page_send_message_to_view(page, m, nullptr, nullptr, nullptr);
    const char* shown = webkit_web_page_get_uri(page);
    guard->stopped = shown ? shown : "";
    // A redirect's next hop is dropped: the load that has begun fails. A first
    // request that is dropped would not fail: the engine would show an empty
    // document in the page's place. It goes instead to an address that nothing
    // serves, which the engine refuses before sending anything; the load fails
    // and the page stays as it is.
    if (redirected) return TRUE;
    webkit_uri_request_set_uri(request, shell::kStoppedDocumentAddress);
    return FALSE;
}

void on_uri_changed(WebKitWebPage*, GParamSpec*, PageGuard* guard) { guard->stopped.clear(); }

void forget_guard(gpointer data) { delete static_cast<PageGuard*>(data); }

} // namespace

void guard_documents(WebKitWebPage* page, const std::vector<std::string>* web_hosts) {
    auto* guard = new PageGuard{web_hosts, {}};
    g_object_set_data_full(G_OBJECT(page), "shell-document-guard", guard, forget_guard);
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), guard);
    g_signal_connect(page, "notify::uri", G_CALLBACK(on_uri_changed), guard);
}

} // namespace shell::engine
