#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <glib.h>

namespace shell {

FolderLock::FolderLock(const std::string& folder) : folder_(folder) {
    g_mkdir_with_parents(folder_.c_str(), 0700); // a failure shows when the folder is opened
    take();
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

void FolderLock::take() {
    if (fd_ < 0) {
        // Only a folder: whatever else stands at this path is not the program's.
        fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            state_ = State::Unlocked;
            return;
        }
        if (char* real = ::realpath(folder_.c_str(), nullptr)) {
            path_ = real;
            std::free(real);
        } else {
            path_ = folder_;
        }
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) state_ = State::Taken;
    else state_ = errno == EWOULDBLOCK ? State::InUse : State::Unlocked;
}

FolderLock::State FolderLock::retry() {
    if (state_ == State::InUse) take();
    return state_;
}

} // namespace shell
