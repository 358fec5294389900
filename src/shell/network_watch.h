// The engine reports an ended web process, but not an ended network process:
// then a page that was loading stays empty for good. The shell watches the
// network process itself (a pidfd polls for its end without reaping it; the
// engine keeps waiting for it as before) and treats its end like a crash.
#pragma once

#include <functional>

#include <glib.h>

namespace shell {

class NetworkWatch {
public:
    std::function<void()> on_end;

    // Looks for the engine's network process among this process's children,
    // unless one is watched already.
    void scan();

private:
    static gboolean on_process_ended(gint fd, GIOCondition condition, gpointer watch);
    int fd_ = -1;
};

} // namespace shell
