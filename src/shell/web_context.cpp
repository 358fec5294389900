/*
 * Builds the engine's web context from the application's Context, in two stages that must run in
 * order. prepare_engine runs first, while the process has one thread and before GTK and the engine
 * start. It settles how views draw, logs the choice, and in software mode may set
 * WEBKIT_DISABLE_COMPOSITING_MODE, recording it in a file-level list that engine_only_variables
 * hands out. web_context_new then makes a data manager with data and cache folders named after the
 * identifier, optional memory-pressure settings, preferred languages and a cache model. When
 * document hosts are given, it also connects the handler that passes them to the engine module in
 * the folder beside the executable.
 */
#include "web_context.h"

#include "drawing.h"
#include "gl_probe.h"
#include "test_hooks.h"

namespace shell {

namespace {

// Only the two document models are mapped by name; WebBrowser, and any value outside the enum,
// come out as the engine's web-browser model.
WebKitCacheModel cache_model_of(Context::CacheModel model) {
    switch (model) {
    case Context::CacheModel::DocumentViewer: return WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
    case Context::CacheModel::DocumentBrowser: return WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
    case Context::CacheModel::WebBrowser: break;
    }
    return WEBKIT_CACHE_MODEL_WEB_BROWSER;
}

// The engine's memory-pressure handling, or nothing for the engine's defaults.
WebKitMemoryPressureSettings* memory_pressure_of(const Context& context) {
    // A limit of zero means no settings, and the caller then builds the context the plain way; the
    // poll interval is set only when positive. The caller frees what comes back.
    if (context.memory_limit_mb == 0) return nullptr;
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, context.memory_limit_mb);
    if (context.memory_poll_s > 0) webkit_memory_pressure_settings_set_poll_interval(pressure, context.memory_poll_s);
    return pressure;
}

// The engine module that stops foreign documents before they are requested,
// given the web hosts a window's main frame may load.
void on_initialize_web_extensions(WebKitWebContext* web_context, const std::vector<std::string>* hosts) {
    // `hosts` points into the Context handed to web_context_new, so it must still be alive when
    // the engine starts its web process; the host names reach the module as a GVariant string
    // array, its start data.
    std::vector<const gchar*> v;
    for (const auto& h : *hosts) v.push_back(h.c_str());
    webkit_web_context_set_web_extensions_directory(web_context, web_extension_dir().c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        web_context, g_variant_new_strv(v.data(), static_cast<gssize>(v.size())));
}

// Only names that prepare_engine set itself land here, never a variable the user had already set.
std::vector<std::string> g_engine_only_variables;

// Keeps unset apart from set-but-empty: the first becomes nullopt, the second an empty string.
std::optional<std::string> variable(const char* name) {
    const char* v = g_getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

const char* name_of(Context::Acceleration a) {
    switch (a) {
    case Context::Acceleration::Always: return "composited";
    case Context::Acceleration::Never: return "software";
    case Context::Acceleration::WhereHardware:
    case Context::Acceleration::EngineDefault: break;
    }
    return "as the engine decides";
}

} // namespace

void prepare_engine(Context& context) {
    static const char* const kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
    const DrawingEnvironment env{variable(kNoCompositing), variable("WEBKIT_FORCE_COMPOSITING_MODE"),
                                 variable("LIBGL_ALWAYS_SOFTWARE")};
    // The probe looks up the GL renderer's name and marks it in the test log, with "none" when
    // there is no renderer; whether it runs at all is up to choose_drawing.
    context.hardware_acceleration = choose_drawing(context.hardware_acceleration, env, [] {
        auto name = gl_renderer();
        test_hooks::mark("GL renderer " + name.value_or("none"));
        return name;
    });
    test_hooks::log(std::string("drawing ") + name_of(context.hardware_acceleration));
    // Drawing in software: the engine's display check (its graphics libraries, a
    // GL context and a GLX one, about 100 ms on the main thread before any page
    // can load) would only find out what the views are told anyway. A variable
    // the user set stays as it is, also for the programs started for the user.
    if (context.hardware_acceleration == Context::Acceleration::Never && !g_getenv(kNoCompositing)) {
        // Overwriting is harmless because the condition has just found the variable unset;
        // recording it lets programs started for the user be spawned without it.
        g_setenv(kNoCompositing, "1", TRUE);
        g_engine_only_variables.emplace_back(kNoCompositing);
    }
}

const std::vector<std::string>& engine_only_variables() { return g_engine_only_variables; }

std::string web_extension_dir() {
    // Reads the executable's real path through /proc; with no link or no folder, the fallback
    // names a place that does not exist, so the engine finds no module.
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

WebKitWebContext* web_context_new(const Context& context) {
    // An empty data_dir falls back to the user data folder plus the identifier; the cache folder
    // has no such override.
    const std::string data_dir = context.data_dir.empty() ? default_data_dir(context.identifier) : context.data_dir;
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + context.identifier;
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    test_hooks::adjust_data_manager(dm);
    WebKitWebContext* web_context = nullptr;
    if (WebKitMemoryPressureSettings* pressure = memory_pressure_of(context)) {
        webkit_website_data_manager_set_memory_pressure_settings(pressure);
        web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", dm,
                                                      "memory-pressure-settings", pressure, nullptr));
        webkit_memory_pressure_settings_free(pressure);
    } else {
        web_context = webkit_web_context_new_with_website_data_manager(dm);
    }
    // The context holds its own reference to the data manager, so this one is dropped, and the
    // same holds when making the context failed.
    g_object_unref(dm);
    if (!web_context) return nullptr;

    if (!context.languages.empty()) {
        std::vector<const gchar*> langs;
        for (const auto& l : context.languages) langs.push_back(l.c_str());
        langs.push_back(nullptr);
        webkit_web_context_set_preferred_languages(web_context, langs.data());
    }
    webkit_web_context_set_cache_model(web_context, cache_model_of(context.cache_model));
    // Only when the Context names document hosts is the module given its start data; the
    // const_cast only fits the gpointer parameter, and the handler just reads the list.
    if (context.document_web_hosts)
        g_signal_connect(web_context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions),
                         const_cast<std::vector<std::string>*>(&*context.document_web_hosts));
    return web_context;
}

} // namespace shell
