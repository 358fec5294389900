// What the running application holds: the start-up context, its claim on the
// data folder, the engine's web context, the command bridge's settings and the
// window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "folder_lock.h"
#include "network_watch.h"
#include "shell.h"
#include "web_window.h"

namespace shell {

struct App::State {
    Context context;
    std::unique_ptr<FolderLock> folder_lock; // held until the process ends
    GtkApplication* instance = nullptr;      // on the session bus for a second start to find
    Opener opener;
    bool opener_added = false;
    bool link_click_script = true;
    CommandDispatcher dispatcher;
    std::string bridge_key; // known only to the bridge script of the program's own pages
    WebKitWebContext* web_context = nullptr;
    std::vector<std::unique_ptr<WebWindow>> windows;
    NetworkWatch network_watch;
    App app{this};
};

} // namespace shell
