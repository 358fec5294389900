// The page's kept settings live in the engine's local-storage file under the data
// folder. Before the engine opens that folder, the host checks the file: a whole
// file is copied (verified, written atomically) next to it; a missing, damaged or
// emptied file is put back from that copy. A data folder the program cannot write
// to (no space, read-only, not a folder), or a store that is not a file, is not
// given to the engine at all: the engine gets a private folder for this run, holding
// a copy of the kept settings, and the page is told that this run's changes are not
// kept. While the run goes on, settings_watch.h checks that the page's changes
// reach the store.
#pragma once

#include <string>
#include <string_view>

namespace pv {

// What the page is told at start. With NoSpace, NotWritable, CopyInUse and Unusable
// the engine works in a private folder: this run's changes are not kept.
enum class SettingsFault {
    None,
    NoSpace,     // the data folder's file system is full
    NotWritable, // read-only, no permission, or not a folder
    NotRestored, // the store or its copy was damaged and nothing whole was there to put back
    CopyInUse,   // the store is not a file; the copy shows
    Unusable,    // the store is not a file and there is no whole copy
};

// The page's command that tells the host of a change it wrote (settings_watch.h).
inline constexpr std::string_view kSettingsCommand = "settings_written";

struct SettingsPlan {
    std::string data_dir;    // the program's data folder
    std::string engine_dir;  // the folder the engine gets: data_dir, or a private folder for this run
    bool session = false;    // engine_dir is the private folder (removed at the end of the run)
    SettingsFault fault = SettingsFault::None;
};

// The engine's store of the program's origin and the host's copy of it.
std::string settings_store_path(const std::string& dir);
std::string settings_copy_path(const std::string& dir);

// Checks, copies or restores before the engine opens anything in `data_dir`.
SettingsPlan prepare_settings(const std::string& data_dir);

// At a clean end of the run: refreshes the copy from a whole, non-empty store and
// removes a private folder. Never replaces a copy with an empty or damaged store.
void finish_settings(const SettingsPlan& plan);

// Removes the private folders in `tmp_dir` whose runs have ended.
void remove_ended_private_folders(const std::string& tmp_dir);

// Number of settings in a whole store file; -1 when it is missing or damaged.
long settings_items(const std::string& file);

// The fault of a folder that a write probe failed in with `err`: NoSpace or NotWritable.
SettingsFault settings_fault_of(int err);
// The page's word for a fault ("space", "access", "damaged", "copy", "lost"); empty for None.
std::string_view settings_fault_word(SettingsFault fault);

// The plan of this run (set once by start-up) and the page's start script for it:
// the word of a fault (`pvSettingsNotKept`) and, where the engine keeps its store in
// the data folder, the function the page calls with each change it writes
// (`pvSettingsWritten(name, text)`, a promise of null or the word of why it is not kept).
void set_current_settings_plan(SettingsPlan plan);
const SettingsPlan& current_settings_plan();
std::string settings_page_script(const SettingsPlan& plan);

} // namespace pv
