// An advisory lock on a folder: flock(2) on the folder itself, so that it works
// on a read-only folder too, needs no file of its own, and ends with the process
// however the process ends. Programs the process starts do not inherit it.
#pragma once

#include <string>

namespace shell {

class FolderLock {
public:
    enum class State {
        Taken,    // this process holds the lock
        InUse,    // another process holds it
        Unlocked, // no folder there (nor could one be made), or its file system cannot lock
    };

    // Makes the folder (mode 0700, with its parents) when it is missing, then
    // tries the lock without waiting.
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    State state() const { return state_; }
    // The folder's canonical path (symbolic links and dots resolved); empty when
    // there is no folder.
    const std::string& path() const { return path_; }
    // Tries once more while another process holds the lock.
    State retry();

private:
    void take();

    std::string folder_;
    std::string path_;
    int fd_ = -1;
    State state_ = State::Unlocked;
};

} // namespace shell
