// Where a window's main frame may go: every top-level document is put to the
// window's navigation handler, and one it refuses is never shown. New windows
// are never made: their addresses go to the window's new-window handler.
#pragma once

#include "web_window.h"

namespace shell {

void connect_navigation(WebWindow& window);

} // namespace shell
