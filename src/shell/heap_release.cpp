// Engine module part: gives the web process's free heap back to the system.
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
// the process has nothing else to do and 8 MB or more lie free, they go back
// to the system; a paint after that maps its buffer anew.
constexpr size_t kFreeHeapToRelease = 8u * 1024u * 1024u;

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

} // namespace

void release_free_heap(WebKitWebPage* page) {
    g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
}

} // namespace shell::engine
