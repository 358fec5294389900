#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

namespace pv {

enum class NavDecision { Allow, OpenOutside, Refuse };

// The web hosts whose pages the main window may show: none. The window shows
// only the program's own pages; the engine module stops every other document
// before its request is sent.
const std::vector<std::string>& window_web_hosts();

// Where a top-level navigation of the main window may go. `link_scope` names
// the addresses of other kinds (mail, telephone) that the system may open.
NavDecision decide_navigation(const shell::Url& url, const std::vector<std::string>& link_scope);

// What becomes of a new window that a page or one of its frames asks for (a
// link with a target, window.open): never a window; a web address goes to the
// system (OpenOutside), anything else is refused.
NavDecision decide_new_window(const shell::Url& url);

// The address handed to the system for an OpenOutside decision: the address as
// normalised, except that one of the page scheme naming a foreign host (as a
// protocol-relative link on the program's page does) becomes an https address.
std::string outside_address(const shell::Url& url);

// The main window's navigation handler: true lets the navigation proceed. An
// outside address is handed to the system and refused.
bool guard_navigation(shell::App& app, const shell::Url& url);

// The main window's handler of new windows: a web address is handed to the
// system, anything else is dropped.
void guard_new_window(shell::App& app, const shell::Url& url);

} // namespace pv
