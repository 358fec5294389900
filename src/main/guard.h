#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

namespace pv {

enum class NavDecision { Allow, OpenOutside, Refuse };

// The web hosts the main window may show: local servers only.
const std::vector<std::string>& local_web_hosts();

// Where a top-level navigation of the main window may go. `link_scope` names
// the addresses of other kinds (mail, telephone) that the system may open.
NavDecision decide_navigation(const shell::Url& url, const std::vector<std::string>& link_scope);

// The address handed to the system for an OpenOutside decision: the address as
// normalised, except that one of the page scheme naming a foreign host (as a
// protocol-relative link on the program's page does) becomes an https address.
std::string outside_address(const shell::Url& url);

// The main window's navigation handler: true lets the navigation proceed. An
// outside address is handed to the system and refused.
bool guard_navigation(shell::App& app, const shell::Url& url);

} // namespace pv
