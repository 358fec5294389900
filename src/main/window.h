#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace pv {

// The add-on script run in the main frame of every document.
extern const std::string_view ADDON_SCRIPT;

// Set-up hook: makes the one main window.
std::optional<std::string> create_main_window(shell::App& app);

} // namespace pv
