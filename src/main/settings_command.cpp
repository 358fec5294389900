/*
 * Handles the page's settings_written command and drives the settings watch from the main loop.
 * start_settings_watch creates the watch only when the engine uses the data folder. Each accepted
 * change is handed to the watch together with its reply and schedules a look. Each look returns
 * the delay before the next one, or a negative value for none. finish_settings_watch cancels the
 * pending look before finishing the watch.
 */
#include "settings_command.h"

#include <glib.h>

#include <memory>

#include "context.h"
#include "settings_file.h"
#include "settings_watch.h"
#include "shell/shell.h"

namespace pv {

namespace {

// No kept setting comes near this; the engine refuses more for the whole origin.
constexpr size_t kMaxText = 5 * 1024 * 1024;

std::unique_ptr<SettingsWatch> g_watch;
guint g_timer = 0;

int64_t now_ms() { return g_get_monotonic_time() / 1000; }

void look_in(int64_t ms);

gboolean on_look(gpointer) {
    // Cleared first so that look_in below may arm a new timer; returning G_SOURCE_REMOVE ends this
    // one.
    g_timer = 0;
    if (g_watch) look_in(g_watch->look(now_ms()));
    return G_SOURCE_REMOVE;
}

void look_in(int64_t ms) {
    // At most one timer is pending: a change that arrives while one waits does not push it back.
    if (ms < 0 || g_timer) return;
    g_timer = g_timeout_add(static_cast<guint>(ms), on_look, nullptr);
}

} // namespace

bool is_kept_setting(std::string_view name) {
    return name == "base" || name == "favs" || name == "lastCity" || name == "pdfMeta";
}

void start_settings_watch(const SettingsPlan& plan) {
    if (!plan.session) g_watch = std::make_unique<SettingsWatch>(plan.data_dir, settings_file::probe_write);
}

bool dispatch_settings_command(shell::Invocation& invocation) {
    if (invocation.command != kSettingsCommand) return false;
    const std::string cmd(kSettingsCommand);
    if (invocation.window_label != MAIN_WINDOW || invocation.origin != shell::page_origin()) {
        invocation.reply->reject(cmd + " not allowed");
        return true;
    }
    const shell::Json& args = invocation.args;
    const auto name = args.is_object() ? args.find("name") : args.end();
    const auto text = args.is_object() ? args.find("text") : args.end();
    if (name == args.end() || !name->is_string() || !is_kept_setting(name->get_ref<const std::string&>())) {
        invocation.reply->reject(shell::invalid_argument_text(cmd, "name", "not a kept setting"));
        return true;
    }
    if (text == args.end() || !text->is_string() || text->get_ref<const std::string&>().size() > kMaxText) {
        invocation.reply->reject(shell::invalid_argument_text(cmd, "text", "expected a string of at most 5 MiB"));
        return true;
    }
    // Without a watch, as with a private folder, the page gets null at once.
    if (!g_watch) {
        invocation.reply->resolve_json("null");
        return true;
    }
    g_watch->changed(name->get<std::string>(), text->get<std::string>(), invocation.reply, now_ms());
    look_in(SettingsWatch::kLookAfterMs);
    return true;
}

void finish_settings_watch() {
    if (g_timer) g_source_remove(g_timer);
    g_timer = 0;
    if (g_watch) g_watch->finish();
}

} // namespace pv
