// Engine module part: gives the web process's free heap back to the system.
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>

#include "engine_module.h"

namespace shell::engine {
namespace {

// The engine paints through large buffers (about 6 MB for a full window) that
// the C library keeps in its heap once freed, for the next paint. After the
// page's first load that left about 35 MB of free heap in the web process,
// more than the heap in use. From a second after a document's load on (not
// while it loads, when they would only be mapped anew), once a second, when
// the process has nothing else to do and 4 MB or more lie free, they go back
// to the system; a paint after that maps its buffer anew. The first frame often
// comes after the load and leaves 4 to 8 MB free: kept at a higher mark, that
// stays for good in a page that rests.
constexpr size_t kFreeHeapToRelease = 4u * 1024u * 1024u;

gboolean release_when_free(gpointer) {
    if (mallinfo2().fordblks >= kFreeHeapToRelease) malloc_trim(0);
    return G_SOURCE_CONTINUE;
}

// Each document's load (the start page's forwarder, then the page) starts the
// second anew.
void on_document_loaded(WebKitWebPage*, gpointer) {
    static guint source = 0;
    if (source) g_source_remove(source);
    source = g_timeout_add_full(G_PRIORITY_LOW, 1000, release_when_free, nullptr, nullptr);
}

// The script heap is collected only when the page allocates: it grows by about
// 33 MB between its young-object collections, and what a piece of work still
// held at one of them (a search's places, rows and answers) stays until a full
// collection, which comes only when the heap has grown to about 85 MB. A page
// that rests keeps all of it; nothing collects while it does nothing. So once
// the page has rested two seconds after its last request (a search, a map
// move, a photo), its heap is collected whole: with about 5 MB left in use
// that takes some 15 ms, while nobody waits for the page.
constexpr guint kRestBeforeCollecting = 2000;

// The engine's synchronous full collection. It is not in the engine's public
// headers, so it is looked up when the module loads; without it, the public
// call, which only hurries the next collection along, stands in.
using CollectFn = void (*)(JSContextRef);

CollectFn full_collection() {
    static const CollectFn fn = [] {
        void* sym = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
        return sym ? reinterpret_cast<CollectFn>(sym) : &JSGarbageCollect;
    }();
    return fn;
}

struct RestWatch {
    WebKitWebPage* page = nullptr;
    guint source = 0;
};

gboolean collect_at_rest(gpointer data) {
    auto* watch = static_cast<RestWatch*>(data);
    watch->source = 0;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // The public way to the page's script context (a JSCContext) gives no
    // handle for the collection calls, which take this one.
    JSGlobalContextRef context =
        webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(watch->page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context) full_collection()(context);
    return G_SOURCE_REMOVE;
}

gboolean on_send_request(WebKitWebPage*, WebKitURIRequest*, WebKitURIResponse*, gpointer data) {
    auto* watch = static_cast<RestWatch*>(data);
    if (watch->source) g_source_remove(watch->source);
    watch->source = g_timeout_add_full(G_PRIORITY_LOW, kRestBeforeCollecting, collect_at_rest, watch, nullptr);
    return FALSE; // the request goes on unchanged
}

void forget_watch(gpointer data, GClosure*) {
    auto* watch = static_cast<RestWatch*>(data);
    if (watch->source) g_source_remove(watch->source);
    delete watch;
}

} // namespace

void release_free_heap(WebKitWebPage* page) {
    g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
    auto* watch = new RestWatch{page};
    g_signal_connect_data(page, "send-request", G_CALLBACK(on_send_request), watch, forget_watch, GConnectFlags{});
}

} // namespace shell::engine
