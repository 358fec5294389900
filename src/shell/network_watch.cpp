/*
 * Finds the engine's network process among this process's children and watches it through a pidfd
 * added to the GLib main loop. When the process ends, the watch closes the pidfd, forgets it and
 * calls on_end. After that, scan can look for a new process again.
 */
#include "network_watch.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <glib-unix.h>

namespace shell {

void NetworkWatch::scan() {
    // Only one process is watched at a time; fd_ is -1 while none is.
    if (fd_ >= 0) return;
    DIR* d = opendir("/proc");
    if (!d) return;
    const pid_t self = getpid();
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Only entries whose whole name is a number, that is process directories, are read.
        if (pid <= 0 || *end) continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold blanks, so read from the last ')'.
        auto lparen = line.find('('), rparen = line.rfind(')');
        if (lparen == std::string::npos || rparen == std::string::npos || rparen < lparen) continue;
        std::string comm = line.substr(lparen + 1, rparen - lparen - 1);
        std::istringstream rest(line.substr(rparen + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        // rfind with position 0 tests for the name as a prefix. A zombie is skipped because it has
        // already ended.
        if (ppid != self || comm.rfind("WebKitNetwork", 0) != 0 || state == 'Z') continue;
        int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (fd < 0) continue;
        fd_ = fd;
        g_unix_fd_add(fd_, G_IO_IN, on_process_ended, this);
        break;
    }
    closedir(d);
}

gboolean NetworkWatch::on_process_ended(gint fd, GIOCondition, gpointer watch) {
    auto* self = static_cast<NetworkWatch*>(watch);
    close(fd);
    // fd_ is reset before on_end runs, so on_end may call scan at once to find a new process.
    self->fd_ = -1;
    if (self->on_end) self->on_end();
    return G_SOURCE_REMOVE;
}

} // namespace shell
