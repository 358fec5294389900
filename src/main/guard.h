#pragma once

#include "shell/shell.h"

namespace pv {

enum class NavDecision { Allow, OpenOutside };

// Where a top-level navigation of the main window may go.
NavDecision decide_navigation(const shell::Url& url);

// The main window's navigation handler: true lets the navigation proceed. An
// outside web address is handed to the system browser and refused.
bool guard_navigation(shell::App& app, const shell::Url& url);

} // namespace pv
