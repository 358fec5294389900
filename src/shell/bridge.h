// The command bridge: the object through which pages of the program's own
// origin call the host (window.__shell.invoke), the checks on each call and
// its answer.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "web_window.h"

namespace shell {

// A new secret for the bridge script; calls without it are refused.
std::string new_bridge_key();
// The script that places the bridge in a page's main frame.
std::string bridge_script(const std::string& key);
// Takes the calls of the window's pages from its content manager.
void connect_bridge(WebKitUserContentManager* content, WebWindow& window);
// Follows the window's documents: answers meant for a page that has gone are
// not handed to the engine, and its long answers waiting in pieces are dropped.
void watch_pages(WebWindow& window);

} // namespace shell
