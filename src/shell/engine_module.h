// The engine module, loaded into each web process: its parts, each set up for
// every page the process makes.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit-web-extension.h>

namespace shell::engine {

// Stops a main-frame document request whose address the window would not load
// (its web hosts: Context::document_web_hosts), before it is sent, and tells
// the window so that its navigation handler judges the address.
void guard_documents(WebKitWebPage* page, const std::vector<std::string>* web_hosts);

// Gives the process's free heap memory back to the system, and collects the
// page's script heap, while the page rests.
void release_free_heap(WebKitWebPage* page);

} // namespace shell::engine
