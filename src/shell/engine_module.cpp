// The engine module, loaded into each web process from "web-extensions" next to
// the executable. The window passes its web hosts (Context::document_web_hosts)
// as the module's data, a GVariant "as"; without that data no document is stopped.
#include <string>
#include <vector>

#include "engine_module.h"

namespace {

struct ModuleData {
    bool guard = false;
    std::vector<std::string> web_hosts;
};

ModuleData g_module;

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, ModuleData* module) {
    if (module->guard) shell::engine::guard_documents(page, &module->web_hosts);
    shell::engine::release_free_heap(page);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              const GVariant* data) {
    auto* v = const_cast<GVariant*>(data);
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize n = 0;
        const gchar** hosts = g_variant_get_strv(v, &n);
        for (gsize i = 0; i < n; ++i) g_module.web_hosts.emplace_back(hosts[i]);
        g_free(hosts);
        g_module.guard = true;
    }
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), &g_module);
}
