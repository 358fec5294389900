#include "settings.h"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "settings_file.h"
#include "shell/shell.h"

namespace fs = std::filesystem;

namespace pv {

namespace {

using settings_file::exists;
using settings_file::is_dir;

SettingsPlan g_plan;

std::string store_dir(const std::string& dir) { return dir + "/localstorage"; }

// Private folders are named with the process id of their run: the engine's network
// process may still write into one after the run has removed it, so each start
// also removes those of runs that have ended.
constexpr std::string_view PRIVATE_PREFIX = "pintrel-venly-";

void use_private_folder(SettingsPlan& plan, const std::string& best, bool best_writable) {
    GError* error = nullptr;
    std::string tmpl = std::string(PRIVATE_PREFIX) + std::to_string(::getpid()) + "-XXXXXX";
    gchar* dir = g_dir_make_tmp(tmpl.c_str(), &error);
    if (!dir) {
        g_clear_error(&error);
        return; // nowhere else to go: the engine keeps the data folder, the copy stays whole
    }
    plan.engine_dir = dir;
    plan.session = true;
    g_free(dir);
    if (!best.empty() && g_mkdir_with_parents(store_dir(plan.engine_dir).c_str(), 0700) == 0)
        settings_file::copy(best, best_writable, settings_store_path(plan.engine_dir));
}

} // namespace

void remove_ended_private_folders(const std::string& tmp_dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tmp_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(PRIVATE_PREFIX, 0) != 0) continue;
        const std::string rest = name.substr(PRIVATE_PREFIX.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos ||
            rest.find_first_not_of("0123456789") != dash || dash > 9)
            continue; // not one of ours
        const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue; // its run goes on
        std::error_code rm;
        fs::remove_all(entry.path(), rm);
    }
}

std::string settings_store_path(const std::string& dir) {
    return store_dir(dir) + "/" + std::string(shell::PAGE_SCHEME) + "_" + std::string(shell::PAGE_HOST) +
           "_0.localstorage";
}

std::string settings_copy_path(const std::string& dir) { return dir + "/settings-copy.localstorage"; }

long settings_items(const std::string& file) { return settings_file::items(file, false); }

SettingsFault settings_fault_of(int err) {
    return err == ENOSPC || err == EDQUOT ? SettingsFault::NoSpace : SettingsFault::NotWritable;
}

SettingsPlan prepare_settings(const std::string& data_dir) {
    remove_ended_private_folders(g_get_tmp_dir());
    SettingsPlan plan;
    plan.data_dir = data_dir;
    plan.engine_dir = data_dir;
    const std::string store = settings_store_path(data_dir);
    const std::string copy = settings_copy_path(data_dir);

    int err = 0;
    if (exists(data_dir) && !is_dir(data_dir)) err = ENOTDIR;
    else if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0) err = errno ? errno : EACCES;
    else if (is_dir(store_dir(data_dir))) err = settings_file::probe_write(store_dir(data_dir));
    else err = settings_file::probe_write(data_dir);
    const bool writable = err == 0;

    const long in_store = settings_file::items(store, writable);
    const long in_copy = settings_file::items(copy, writable);

    if (!writable) {
        plan.fault = settings_fault_of(err);
        if (in_store > 0) use_private_folder(plan, store, false);
        else if (in_copy > 0) use_private_folder(plan, copy, false);
        else use_private_folder(plan, "", false);
        return plan;
    }

    // Something other than a file where the store belongs (a folder, a dangling link)
    // is left alone: the engine could neither read nor replace it, so it gets a private
    // folder with the copy, and this run's changes last until the end of the run.
    std::error_code ec;
    if (exists(store) && !fs::is_regular_file(fs::status(store, ec))) {
        plan.fault = in_copy > 0 ? SettingsFault::CopyInUse : SettingsFault::Unusable;
        use_private_folder(plan, in_copy > 0 ? copy : "", true);
        return plan;
    }
    if (in_store > 0) {
        settings_file::copy(store, true, copy); // a failure keeps the older copy
        return plan;
    }
    // Missing, emptied or damaged: put the copy back where the engine looks.
    if (in_copy > 0) {
        if (g_mkdir_with_parents(store_dir(data_dir).c_str(), 0700) == 0 && settings_file::copy(copy, true, store))
            return plan;
        plan.fault = SettingsFault::CopyInUse;
        use_private_folder(plan, copy, true);
        return plan;
    }
    // Nothing whole to show: the settings are lost when the store or the copy was damaged.
    if ((in_store < 0 && exists(store)) || (in_copy < 0 && exists(copy))) plan.fault = SettingsFault::NotRestored;
    return plan;
}

void finish_settings(const SettingsPlan& plan) {
    if (plan.session) {
        std::error_code ec;
        fs::remove_all(plan.engine_dir, ec);
        return;
    }
    const std::string store = settings_store_path(plan.data_dir);
    if (settings_file::items(store, true) > 0) settings_file::copy(store, true, settings_copy_path(plan.data_dir));
}

void set_current_settings_plan(SettingsPlan plan) { g_plan = std::move(plan); }
const SettingsPlan& current_settings_plan() { return g_plan; }

std::string_view settings_fault_word(SettingsFault fault) {
    switch (fault) {
    case SettingsFault::None: return {};
    case SettingsFault::NoSpace: return "space";
    case SettingsFault::NotWritable: return "access";
    case SettingsFault::NotRestored: return "damaged";
    case SettingsFault::CopyInUse: return "copy";
    case SettingsFault::Unusable: return "lost";
    }
    return "access";
}

std::string settings_page_script(const SettingsPlan& plan) {
    std::string script;
    if (const auto word = settings_fault_word(plan.fault); !word.empty())
        script += "Object.defineProperty(window, 'pvSettingsNotKept', { value: '" + std::string(word) + "' });\n";
    // Where the engine keeps its store in the data folder, the host checks that each
    // change the page writes reaches it.
    if (!plan.session)
        script += "Object.defineProperty(window, 'pvSettingsWritten', { value: function (name, text) {\n"
                  "  return window.__shell.invoke('" + std::string(kSettingsCommand) +
                  "', { name: String(name), text: String(text) });\n"
                  "} });\n";
    return script;
}

} // namespace pv
