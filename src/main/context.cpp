#include "context.h"
#include "guard.h"

#include <algorithm>

namespace pv {

namespace {

class BundleAssets : public shell::Assets {
public:
    explicit BundleAssets(PageBundle b) : bundle_(b) {}
    std::optional<std::string> get(std::string_view path) const override { return bundle_.get(path); }

private:
    PageBundle bundle_;
};

std::vector<std::string> prefixed(const char* module, std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* n : names) out.push_back(std::string(module) + "." + n);
    return out;
}

} // namespace

const std::vector<std::string>& granted_commands() {
    static const std::vector<std::string> all = [] {
        std::vector<std::vector<std::string>> sets = {
            prefixed("app", {"name", "version", "identifier", "bundle_type", "shell_version",
                             "supports_multiple_windows", "register_listener", "remove_listener"}),
            prefixed("event", {"emit", "emit_to", "listen", "unlisten"}),
            prefixed("image", {"new", "from_bytes", "from_path", "rgba", "size"}),
            prefixed("menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
                              "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text",
                              "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked",
                              "set_checked", "set_icon", "set_as_windows_menu", "set_as_help_menu"}),
            prefixed("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                              "basename", "is_absolute"}),
            prefixed("resources", {"close"}),
            prefixed("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                              "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                              "set_show_menu_on_left_click", "rect"}),
            prefixed("webview", {"get_all_webviews", "webview_position", "webview_size",
                                 "internal_toggle_devtools", "print", "print_done"}),
            prefixed("window", {"get_all_windows", "title", "theme", "inner_position", "outer_position",
                                "inner_size", "outer_size", "scale_factor", "is_fullscreen", "is_minimized",
                                "is_maximized", "is_focused", "is_decorated", "is_resizable",
                                "is_maximizable", "is_minimizable", "is_closable", "is_visible",
                                "is_enabled", "is_always_on_top", "current_monitor", "primary_monitor",
                                "available_monitors", "monitor_from_point", "cursor_position",
                                "activity_name", "scene_identifier", "internal_toggle_maximize"}),
            prefixed("opener", {"open_url", "reveal_item_in_dir"}),
        };
        std::vector<std::string> out;
        for (auto& s : sets) out.insert(out.end(), s.begin(), s.end());
        return out;
    }();
    return all;
}

const std::vector<std::string>& link_scope() {
    static const std::vector<std::string> scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    return scope;
}

std::optional<shell::Icon> icon_from_bitmaps(int width, int height, std::vector<uint8_t> colour,
                                             const std::vector<uint8_t>* mask) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (colour.size() != n * 4) return std::nullopt;
    bool no_alpha = true;
    for (size_t i = 0; i < n; ++i)
        if (colour[i * 4 + 3] != 0) {
            no_alpha = false;
            break;
        }
    if (no_alpha) {
        if (!mask) return std::nullopt;
        size_t m = std::min(n, mask->size() / 4);
        for (size_t i = 0; i < m; ++i) colour[i * 4 + 3] = (*mask)[i * 4] == 0 ? 255 : 0;
    }
    for (size_t i = 0; i < n; ++i) std::swap(colour[i * 4], colour[i * 4 + 2]);
    return shell::Icon{width, height, std::move(colour)};
}

} // namespace pv

namespace pv {

extern const std::string_view ICON_PNG;

shell::Context build_app_context(PageBundle bundle) {
    shell::Context c;
    c.product_name = PRODUCT_NAME;
    c.version = VERSION;
    c.identifier = IDENTIFIER;
    c.languages = {"de-DE", "de"}; // the page speaks German, whatever the system's language
    // One page that stays: a smaller memory cache than a browser's (measured with
    // bench/soak: the same map speed, less memory held after many searches).
    c.cache_model = shell::Context::CacheModel::DocumentBrowser;
    // Composited drawing only where graphics hardware draws GL (which then draws the
    // backdrop blurs as well). Where GL is drawn in software (llvmpipe), compositing drew
    // a map drag with a quarter of the frames of drawing in software without it, showed a
    // search's places many times later and held a web process twice the size
    // (bench/drawing.program.bench.mjs); the page then draws the blurs that the engine
    // leaves out without compositing itself.
    c.hardware_acceleration = shell::Context::Acceleration::WhereHardware;
    // The report's print styles lay out the whole sheet: A4 upright, no margins.
    c.print_page = shell::Context::PageSetup{"iso_a4", false, 0};
    c.grants.window_label = MAIN_WINDOW;
    c.grants.commands = granted_commands();
    c.grants.link_scope = link_scope();
    c.document_web_hosts = window_web_hosts();
    if (auto bmp = shell::decode_image_bgra(ICON_PNG))
        c.window_icon = icon_from_bitmaps(bmp->width, bmp->height, std::move(bmp->bgra), nullptr);
    c.assets = std::make_unique<BundleAssets>(bundle);
    return c;
}

} // namespace pv
