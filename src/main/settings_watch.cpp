/*
 * Holds each change of a kept setting under its key until the engine's store is seen to hold it,
 * and answers the page's reply exactly once per change. The main loop calls look() with the
 * current time and schedules the next call by its result. changed() adds or replaces entries, and
 * finish() is the last call of the run. look() first asks the store; for what the store still
 * lacks, it probes the folder. A failing probe answers with a fault word and sets failing_; a good
 * probe lets the host write the held texts itself, and the checked copy is refreshed once
 * everything held after a failure is confirmed.
 */
#include "settings_watch.h"

#include <algorithm>
#include <filesystem>

#include "settings.h"
#include "settings_file.h"
#include "shell/shell.h"

namespace pv {

namespace {

std::string parent_of(const std::string& file) { return std::filesystem::path(file).parent_path().string(); }

// The reply is reset after resolving, so a second call on the same Change does nothing; an empty
// word resolves JSON null, and "space" resolves the JSON string "space".
void answer(std::shared_ptr<shell::Reply>& reply, std::string_view word) {
    if (!reply) return;
    reply->resolve_json(word.empty() ? "null" : "\"" + std::string(word) + "\"");
    reply.reset();
}

} // namespace

SettingsWatch::SettingsWatch(std::string data_dir, Probe probe)
    : data_dir_(std::move(data_dir)), store_(settings_store_path(data_dir_)), probe_(std::move(probe)) {}

void SettingsWatch::changed(const std::string& name, std::string text, std::shared_ptr<shell::Reply> reply,
                            int64_t now_ms) {
    // A second change of the same key answers the first one null, then replaces its text and
    // restarts its timer at now_ms.
    Change& c = pending_["pv." + name];
    answer(c.reply, {}); // the newer change carries the verdict
    c = Change{std::move(text), now_ms, std::move(reply)};
}

std::map<std::string, std::string> SettingsWatch::texts() const {
    std::map<std::string, std::string> out;
    for (const auto& [key, c] : pending_) out[key] = c.text;
    return out;
}

int SettingsWatch::probe() const {
    // The store's folder, or the data folder while the engine has not made it.
    const std::string dir = parent_of(store_);
    return probe_(settings_file::is_dir(dir) ? dir : data_dir_);
}

bool SettingsWatch::write_held(int busy_ms) {
    if (pending_.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(parent_of(store_), ec);
    return settings_file::write(store_, texts(), busy_ms);
}

int64_t SettingsWatch::look(int64_t now_ms) {
    if (pending_.empty()) return -1;
    int64_t oldest = 0;
    // The age of the longest-waiting change, never below 0: changes made at 1000 and 1800, looked
    // at at 2500, give 1500.
    for (const auto& [key, c] : pending_) oldest = std::max(oldest, now_ms - c.since_ms);
    // Until the oldest change is a second old, the next look is timed for that moment (oldest 400
    // returns 600); this wait is skipped while failing.
    if (oldest < kLookAfterMs && !failing_) return kLookAfterMs - oldest;

    for (const auto& [key, held] : settings_file::holds(store_, texts())) {
        if (!held) continue;
        // holds() reports only keys taken from pending_, so find always succeeds.
        auto it = pending_.find(key);
        answer(it->second.reply, {});
        pending_.erase(it);
    }
    if (pending_.empty()) {
        if (failing_) {
            failing_ = false;
            // The store is whole again with this run's changes: the copy follows.
            if (settings_file::items(store_, true) > 0)
                settings_file::copy(store_, true, settings_copy_path(data_dir_));
            shell::mark_step("settings changes written");
        }
        return -1;
    }

    const int err = probe();
    if (err != 0) {
        const auto word = settings_fault_word(settings_fault_of(err));
        if (!failing_) shell::mark_step("settings change not kept");
        failing_ = true;
        for (auto& [key, c] : pending_)
            if (now_ms - c.since_ms >= kLookAfterMs) answer(c.reply, word);
        return kRetryMs;
    }
    // The folder takes writes: what the engine did not write, the host does.
    if (failing_ || oldest >= kWriteAfterMs) {
        write_held(200);
        return kRetryMs / 4; // the next look confirms
    }
    return kRetryMs;
}

void SettingsWatch::finish() {
    if (pending_.empty()) return;
    if (probe() == 0) write_held(2000);
    // Every reply still open is answered null, whether or not the write went through.
    for (auto& [key, c] : pending_) answer(c.reply, {});
}

} // namespace pv
