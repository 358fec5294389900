#include "single_instance.h"

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "test_hooks.h"
#include "web_window.h"

namespace shell {

namespace {

// A second start that cannot hand over ends with this status.
constexpr int kAlreadyOpenStatus = 1;

[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

// The first program's answer to a second start: its window comes to the front.
// On X11 dated with the server's present time: the request comes from the user
// starting the program just now, and a window manager that keeps new windows
// from taking the focus may refuse a raise dated at the window's own last event
// (when no launcher passed a start-up id; openbox raises it either way).
void on_activated(GApplication*, App::State* s) {
    test_hooks::log("instance activated");
    for (auto& w : s->windows) {
        if (!w->window) continue;
        guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
        GdkWindow* gdk_window = gtk_widget_get_window(w->window);
        if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
        gtk_window_present_with_time(GTK_WINDOW(w->window), time);
    }
}

// The application registered on the session bus under `id`: as the first
// program, or as a launcher that only reaches the first. Nothing when the id is
// not one the bus takes, or when a launcher finds no first program there.
GtkApplication* register_on_bus(const std::string& id, bool launcher) {
    if (!g_application_id_is_valid(id.c_str())) return nullptr;
    GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
    if (launcher) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_IS_LAUNCHER);
    GtkApplication* app = gtk_application_new(id.c_str(), flags);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
        test_hooks::log(std::string("instance not registered: ") + (error ? error->message : "?"));
        g_clear_error(&error);
        g_object_unref(app);
        return nullptr;
    }
    return app;
}

// Asks the first program, through the bus, to show its window, and ends.
[[noreturn]] void hand_over(GtkApplication* app) {
    g_application_activate(G_APPLICATION(app));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app)))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    test_hooks::log("instance handed over");
    end_process(0);
}

// Says in a message dialog that the program is already open, and ends.
[[noreturn]] void refuse(const App::State& s) {
    const SingleInstance& spec = *s.context.single_instance;
    std::fprintf(stderr, "%s\n", spec.already_open.c_str());
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               spec.already_open.c_str());
    if (!spec.already_open_detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.already_open_detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), s.context.product_name.c_str());
    if (s.context.window_icon) set_window_icon(dialog, *s.context.window_icon);
    test_hooks::log("instance already open: " + spec.already_open + " | " + spec.already_open_detail);
    gtk_dialog_run(GTK_DIALOG(dialog));
    end_process(kAlreadyOpenStatus);
}

} // namespace

std::string instance_app_id(const std::string& identifier, const std::string& folder) {
    gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder.c_str(), static_cast<gssize>(folder.size()));
    // An element of a bus name may not start with a digit; 128 bits of the hash.
    std::string id = identifier + ".f" + std::string(hash, 32);
    g_free(hash);
    return id;
}

void claim_data_folder(App::State& s) {
    s.folder_lock = std::make_unique<FolderLock>(s.context.single_instance->folder);
    FolderLock& lock = *s.folder_lock;
    if (lock.path().empty()) {
        // No folder at that path (nor could one be made), so none to share.
        test_hooks::log("instance first, no folder");
        return;
    }
    const std::string id = instance_app_id(s.context.identifier, lock.path());
    if (lock.state() == FolderLock::State::InUse) {
        if (GtkApplication* first = register_on_bus(id, true)) {
            if (g_application_get_is_remote(G_APPLICATION(first))) hand_over(first);
            g_object_unref(first); // no bus: nothing to reach the first through
        }
        // The first may have ended meanwhile (its bus name goes with it).
        if (lock.retry() == FolderLock::State::InUse) refuse(s);
    }
    // The folder is this process's (or cannot be locked): it is offered on the bus,
    // where it may still find a first that the lock could not tell of.
    GtkApplication* app = register_on_bus(id, false);
    if (app && g_application_get_is_remote(G_APPLICATION(app))) hand_over(app);
    s.instance = app;
    if (app) g_signal_connect(app, "activate", G_CALLBACK(on_activated), &s);
    const bool on_bus = app && g_application_get_dbus_connection(G_APPLICATION(app));
    test_hooks::log(std::string("instance first, ") + (on_bus ? "on the bus" : "no bus") +
                    (lock.state() == FolderLock::State::Taken ? ", folder locked" : ", folder not locked"));
}

} // namespace shell
