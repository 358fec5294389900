// Making a window: a GTK window with one web view filling it, the view's
// scripts and settings, and the handlers of each concern connected to it.
#include "web_window.h"

#include <cstdio>

#include "app_state.h"
#include "bridge.h"
#include "crash.h"
#include "hang.h"
#include "navigation.h"
#include "opener.h"
#include "page_keys.h"
#include "print.h"
#include "test_hooks.h"

namespace shell {

namespace {

// Each byte from 0 to 255 becomes a fraction of 1: 255 gives 1.0 and 128 gives about 0.502.
GdkRGBA rgba_of(const uint8_t (&c)[4]) { return GdkRGBA{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0}; }

void set_background(GtkWidget* win, const uint8_t (&c)[4]) {
    char css[160];
    // The alpha byte goes into the CSS as a fraction with four decimals, so 128 becomes 0.5020;
    // the provider is added to the window's own style context at application priority.
    std::snprintf(css, sizeof css, "window, window > * { background-color: rgba(%d,%d,%d,%.4f); }", c[0], c[1],
                  c[2], c[3] / 255.0);
    GtkCssProvider* prov = gtk_css_provider_new();
    gtk_css_provider_load_from_data(prov, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(prov),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(prov);
}

// Every script runs only in main frames of the program's own origin: no other
// document ever holds the bridge or its key.
void add_script(WebKitUserContentManager* content, const std::string& js) {
    // The match pattern covers every path under the page origin; with top-frame injection at
    // document start, each script runs before the document's content is parsed.
    const std::string own_pages = page_origin() + "/*";
    const gchar* const allow[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager holds its own reference, so the script is released here.
    webkit_user_script_unref(script);
}

void apply_settings(WebKitWebView* view, const Context& context) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    switch (context.hardware_acceleration) {
    case Context::Acceleration::Never:
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        break;
    case Context::Acceleration::Always:
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
        break;
    case Context::Acceleration::WhereHardware: // settled to one of the two above before the engine starts
    case Context::Acceleration::EngineDefault: break;
    }
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, WebWindow*) {
    // Indexed by the event's value, which runs from 0 (started) to 3 (finished) in the engine's
    // enum; the URI is null before the view has one.
    static const char* const names[] = {"load started", "load redirected", "load committed", "load finished"};
    const char* uri = webkit_web_view_get_uri(view);
    test_hooks::mark(std::string(names[event]) + " " + (uri ? uri : ""));
    if (event == WEBKIT_LOAD_FINISHED) test_hooks::page_loaded(view);
}

// Closing the window ends the program.
void on_destroy(GtkWidget*, WebWindow* window) {
    // The record lives on in the app's window list after the widget is gone, so its widget pointer
    // is cleared.
    window->window = nullptr;
    gtk_main_quit();
}

} // namespace

void set_window_icon(GtkWidget* win, const Icon& icon) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // Packed 8-bit RGBA with alpha, four bytes per pixel: a 32-pixel-wide icon has rows of 128
    // bytes. The pixbuf keeps its own reference to the bytes.
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                              icon.width * 4);
    g_bytes_unref(bytes);
    // A pixbuf that cannot be made leaves the window without an icon, and no error is reported.
    if (!pb) return;
    gtk_window_set_icon(GTK_WINDOW(win), pb);
    g_object_unref(pb);
}

std::optional<std::string> App::create_window(WindowSpec spec) {
    State& s = *s_;
    // Only one window is allowed: a second call returns this text and changes nothing.
    if (!s.windows.empty()) return "the program has one window, and it is open";
    auto rec = std::make_unique<WebWindow>();
    rec->app = &s;
    rec->label = spec.label;
    rec->navigation_handler = spec.navigation_handler;
    rec->new_window_handler = spec.new_window_handler;
    rec->print_background = rgba_of(spec.print_background);

    // The view first, and its page asked for at once: the engine starts its
    // processes and loads the page while the window is made around the view.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Scripts are added in this order: the bridge, then the link-click script (only when the
    // opener and its script are both on), then the spec's, then the test hook's.
    add_script(content, bridge_script(s.bridge_key));
    if (s.opener_added && s.link_click_script) add_script(content, kLinkClickScript);
    for (const auto& js : spec.init_scripts) add_script(content, js);
    for (const auto& js : test_hooks::extra_init_scripts()) add_script(content, js);
    connect_bridge(content, *rec);

    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context,
                                                       "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (!view) return "cannot create web view";
    // The new view is floating; sinking it gives this code a reference of its own, which either
    // the failure path below or the unref after the view joins the stack releases.
    g_object_ref_sink(view); // held until the window holds it
    test_hooks::mark("web view made");
    test_hooks::log_draws(GTK_WIDGET(view));
    rec->view = view;
    const GdkRGBA background = rgba_of(spec.background);
    webkit_web_view_set_background_color(view, &background);
    apply_settings(view, s.context);

    watch_pages(*rec);
    connect_crash_handling(*rec);
    connect_hang_watch(*rec);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), rec.get());
    connect_navigation(*rec);
    connect_printing(*rec);

    std::string start = page_origin() + "/";
    // The default page is requested as the bare origin path: "index.html" gives origin + "/",
    // while "help.html" gives origin + "/help.html".
    if (spec.start_page != "index.html") start += spec.start_page;
    rec->start_uri = start;
    // The load starts before the GTK window exists; every view handler is already connected above,
    // so the load's events reach them.
    webkit_web_view_load_uri(view, start.c_str());
    test_hooks::mark("load asked");

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!win) {
        // Destroying the view and dropping the sunk reference frees it, since no container holds
        // it yet.
        gtk_widget_destroy(GTK_WIDGET(view));
        g_object_unref(view);
        return "cannot create window";
    }
    rec->window = win;
    gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
    GdkGeometry geo{};
    geo.min_width = spec.min_width;
    geo.min_height = spec.min_height;
    // Only min_width and min_height are read, as GDK_HINT_MIN_SIZE names just those fields.
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GDK_HINT_MIN_SIZE);
    set_background(win, spec.background);
    // rec.get() stays valid after the move into s.windows below, because only the unique_ptr
    // moves, not the record.
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), rec.get());
    connect_page_keys(*rec, spec.page_keys, spec.page_key_event);

    // The view fills the window; the crash notice takes its place when needed
    // (a stack shows one of the two, never both), and the hang notice lies over it.
    rec->pages = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(rec->pages), GTK_WIDGET(view), "page");
    // The stack now holds the view, so the reference taken by the sink is given back.
    g_object_unref(view);
    rec->crash_notice = crash_notice_new(spec, *rec);
    gtk_stack_add_named(GTK_STACK(rec->pages), rec->crash_notice, "crash");
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), rec->pages);
    rec->hang.notice = hang_notice_new(spec, *rec);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), rec->hang.notice);
    gtk_container_add(GTK_CONTAINER(win), overlay);
    if (s.context.window_icon) set_window_icon(win, *s.context.window_icon);
    if (spec.maximized) gtk_window_maximize(GTK_WINDOW(win));
    gtk_widget_show_all(win);
    // This is set after show_all because a stack only switches to a child that is shown; it keeps
    // the crash notice hidden at start.
    gtk_stack_set_visible_child(GTK_STACK(rec->pages), GTK_WIDGET(view));
    test_hooks::mark("window shown");
    // The record joins the window list only when every step has succeeded.
    s.windows.push_back(std::move(rec));
    return std::nullopt;
}

} // namespace shell
