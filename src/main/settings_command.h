// The page's command `settings_written` ({name, text}: a change of a kept setting it
// has just written) and the run's SettingsWatch that checks it, looked at from the
// main loop.
#pragma once

#include <string_view>

#include "settings.h"
#include "shell/command.h"

namespace pv {

// The names of the kept settings ("pv." + name in local storage).
bool is_kept_setting(std::string_view name);

// Starts watching the changes of this run; nothing to watch when the engine works
// in a private folder.
void start_settings_watch(const SettingsPlan& plan);

// Takes `settings_written` (main thread); false for any other command.
bool dispatch_settings_command(shell::Invocation& invocation);

// At the end of the run, before the copy is refreshed: held changes are written
// when the folder takes them.
void finish_settings_watch();

} // namespace pv
