// Keys that a window passes to its page from the window itself: the window sees every key
// press before its web view does, so the page hears these keys also while the keyboard
// focus is inside one of its frames, where the page's own key listeners hear nothing.
#pragma once

#include <string>
#include <vector>

#include "web_window.h"

namespace shell {

// Passes each press of `keys` (GDK key names, e.g. "Escape"; an unknown name is left out)
// to the window's page as the DOM event `event_name` on its window object, with
// `detail.key` the key's name. The key itself still goes on to the web view, which may
// hand it to the page's script (and to the focused frame) only after the event: a page
// must not take a focused frame out of the document on this event, since the key may
// still be on its way there (the engine's web process ends when it arrives).
void connect_page_keys(WebWindow& window, const std::vector<std::string>& keys, const std::string& event_name);

} // namespace shell
