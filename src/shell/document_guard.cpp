// Engine module, loaded into each web process: stops a main-frame document
// request whose address the window would not load, before it is sent, and
// tells the window so that its navigation handler judges the address. It also
// gives the process's free heap memory back to the system (below).
//
// The window passes its web hosts (Context::document_web_hosts) as the module's
// data: a GVariant "as". Without that data the module stops no document.
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include <webkit2/webkit-web-extension.h>

#include "shell.h"

namespace {

std::vector<std::string> g_web_hosts;

// Whether the request loads the page's main document. A navigation of the main
// frame (a link, a script, a form, a redirect's next hop) asks for a "document",
// a frame for an "iframe", anything else for its own kind. The engine names the
// kind only for requests to trustworthy addresses (https, local hosts); for
// the others (plain http, a redirect to a mail address) the page's address
// tells: while the main frame loads, the page's address is the one it is
// loading (for a redirect, the hop that answered with it).
bool is_main_document(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    if (const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr)
        return g_ascii_strcasecmp(dest, "document") == 0;
    const char* loading = redirected ? webkit_uri_response_get_uri(redirected) : webkit_uri_request_get_uri(request);
    const char* shown = webkit_web_page_get_uri(page);
    return loading && shown && std::strcmp(loading, shown) == 0;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
    if (!is_main_document(page, request, redirected)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(request);
    auto url = uri ? shell::parse_url(uri) : std::nullopt;
    if (url && shell::document_allowed(g_web_hosts, *url)) return FALSE;
    // An address that is not UTF-8 text goes as an empty one, which the window refuses.
    const char* text = uri && g_utf8_validate(uri, -1, nullptr) ? uri : "";
    WebKitUserMessage* m = webkit_user_message_new(shell::kDocumentStoppedMessage, g_variant_new_string(text));
    webkit_web_page_send_message_to_view(page, m, nullptr, nullptr, nullptr);
    return TRUE; // the request is not sent
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

// The engine paints through large buffers (about 6 MB for a full window) that
// the C library keeps in its heap once freed, for the next paint. After the
// page's first load that left about 35 MB of free heap in the web process,
// more than the heap in use. From a second after a document's load on (not
// while it loads, when they would only be mapped anew), once a second, when
// the process has nothing else to do and 8 MB or more lie free, they go back
// to the system; a paint after that maps its buffer anew.
constexpr size_t kFreeHeapToRelease = 8u * 1024u * 1024u;

gboolean release_free_heap(gpointer) {
    if (mallinfo2().fordblks >= kFreeHeapToRelease) malloc_trim(0);
    return G_SOURCE_CONTINUE;
}

// Each document's load (the start page's forwarder, then the page) starts the
// second anew.
void on_document_loaded(WebKitWebPage*, gpointer) {
    static guint source = 0;
    if (source) g_source_remove(source);
    source = g_timeout_add_full(G_PRIORITY_LOW, 1000, release_free_heap, nullptr, nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              const GVariant* data) {
    g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                         g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
                     }), nullptr);
    auto* v = const_cast<GVariant*>(data);
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) return;
    gsize n = 0;
    const gchar** hosts = g_variant_get_strv(v, &n);
    for (gsize i = 0; i < n; ++i) g_web_hosts.emplace_back(hosts[i]);
    g_free(hosts);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
