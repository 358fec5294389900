#include "window.h"

#include "context.h"
#include "guard.h"
#include "settings.h"

namespace pv {

std::optional<std::string> create_main_window(shell::App& app) {
    shell::WindowSpec spec;
    spec.label = MAIN_WINDOW;
    spec.start_page = "index.html";
    spec.title = app.context().product_name;
    spec.width = 1440;
    spec.height = 900;
    spec.min_width = 960;
    spec.min_height = 600;
    spec.maximized = true;
    spec.background[0] = 28;
    spec.background[1] = 28;
    spec.background[2] = 30;
    spec.background[3] = 255;
    // The report's sheet colour (#0d0d10): every printed page is dark to its edges.
    spec.print_background[0] = 13;
    spec.print_background[1] = 13;
    spec.print_background[2] = 16;
    spec.print_background[3] = 255;
    spec.crash_notice = spec.title + " ist wiederholt abgestürzt.\n"
                        "Sie können die Seite neu laden. Ihre Einstellungen bleiben erhalten.";
    spec.hang_notice = spec.title + " reagiert nicht mehr.\n"
                       "Warten Sie einen Moment oder laden Sie die Seite neu. Ihre Einstellungen bleiben erhalten.";
    spec.reload_label = "_Neu laden";
    spec.notice_color[0] = 0xE5;
    spec.notice_color[1] = 0xE5;
    spec.notice_color[2] = 0xEA;
    spec.init_scripts.emplace_back(ADDON_SCRIPT);
    if (auto settings = settings_page_script(current_settings_plan()); !settings.empty())
        spec.init_scripts.push_back(std::move(settings));
    // Escape closes the page's dialogs and viewers also while the focus is inside a frame
    // (a map view from outside); the page listens for this event (web/src/core/overlay.js).
    spec.page_keys = {"Escape"};
    spec.page_key_event = "pintrel-host-key";
    shell::App* handle = &app;
    spec.navigation_handler = [handle](const shell::Url& url) { return guard_navigation(*handle, url); };
    spec.new_window_handler = [handle](const shell::Url& url) { guard_new_window(*handle, url); };
    return app.create_window(std::move(spec));
}

} // namespace pv
