// One program per data folder: the id a folder has on the session bus, and the
// lock on the folder.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "shell/folder_lock.h"
#include "shell/single_instance.h"

namespace fs = std::filesystem;
using shell::FolderLock;

namespace {

// Creates a fresh directory under the system temp path and deletes it, with everything below it,
// on destruction, so each test works in its own scratch tree.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "pv-lock-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the template is a writable
        // std::string passed through data().
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Joins a relative name onto the directory without checking it exists, so tmp / "a/b/data" may
    // name folders not yet made.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace

TEST(InstanceAppId, EveryFolderGetsItsOwnIdThatTheBusTakes) {
    // The folders mix near-duplicates, spaces, dots, dashes, non-ASCII letters, a newline, a
    // 4000-character name and the root, none of which may appear as they stand in a valid bus id.
    const std::vector<std::string> folders = {
        "/home/anna/.local/share/de.ostrivane.pintrelvenly",
        "/home/ben/.local/share/de.ostrivane.pintrelvenly",
        "/home/anna/.local/share/de.ostrivane.pintrelvenly2",
        "/tmp/with space/and.dots/and-dashes",
        "/tmp/Ümlaut/Ordner",
        "/tmp/line\nbreak",
        "/" + std::string(4000, 'x'),
        "/",
    };
    std::set<std::string> ids;
    for (const auto& folder : folders) {
        const std::string id = shell::instance_app_id("de.ostrivane.pintrelvenly", folder);
        EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
        EXPECT_EQ(id.rfind("de.ostrivane.pintrelvenly.", 0), 0u) << id;
        EXPECT_EQ(id, shell::instance_app_id("de.ostrivane.pintrelvenly", folder)) << "the same every time";
        ids.insert(id);
    }
    // The set drops duplicates, so equal sizes mean no two folders share an id.
    EXPECT_EQ(ids.size(), folders.size());
}

TEST(FolderLock, OneHolderAtATime) {
    TempDir tmp;
    const std::string folder = tmp / "a/b/data";
    auto first = std::make_unique<FolderLock>(folder);
    ASSERT_EQ(first->state(), FolderLock::State::Taken);
    ASSERT_TRUE(fs::is_directory(folder)) << "a missing folder is made";
    // Masking with perms::all drops type bits, so only owner read, write and execute may remain,
    // that is 0700.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(first->path(), fs::canonical(folder).string());

    // The same folder by other names: a link to it, dots in the path.
    fs::create_directory_symlink(folder, tmp / "link");
    // A symlink, a path with dot segments and a trailing slash all resolve to the held folder, so
    // each second lock reports InUse with the holder's canonical path.
    for (const std::string& name : {tmp / "link", tmp / "a/./b/../b/data", folder + "/"}) {
        FolderLock again(name);
        EXPECT_EQ(again.state(), FolderLock::State::InUse) << name;
        EXPECT_EQ(again.path(), first->path()) << name;
    }

    FolderLock waiting(tmp / "link");
    // retry re-attempts the lock on the same object: it fails while the first holder lives and
    // succeeds once that holder is destroyed.
    EXPECT_EQ(waiting.retry(), FolderLock::State::InUse);
    first.reset();
    EXPECT_EQ(waiting.retry(), FolderLock::State::Taken) << "free once the holder lets go";
    EXPECT_EQ(FolderLock(tmp / "other").state(), FolderLock::State::Taken) << "another folder is another lock";
}

TEST(FolderLock, WhatIsNoFolderIsLeftAlone) {
    TempDir tmp;
    const std::string file = tmp / "data";
    std::ofstream(file) << "someone else's file";
    ASSERT_EQ(mkfifo((tmp / "pipe").c_str(), 0600), 0);
    // A regular file, a FIFO and a path below a file are not folders, so the lock stays Unlocked
    // with an empty path and the file's contents are left unchanged.
    for (const std::string& name : {file, tmp / "pipe", file + "/below"}) {
        FolderLock lock(name);
        EXPECT_EQ(lock.state(), FolderLock::State::Unlocked) << name;
        EXPECT_TRUE(lock.path().empty()) << name;
    }
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's file");
}

// A program started from the running one (a browser for a link) must not keep the
// folder locked after the program has ended, even when whatever starts it passes
// on every open file.
TEST(FolderLock, ProgramsStartedMeanwhileDoNotHoldIt) {
    TempDir tmp;
    const std::string folder = tmp / "data";
    auto lock = std::make_unique<FolderLock>(folder);
    ASSERT_EQ(lock->state(), FolderLock::State::Taken);
    GPid child = 0;
    const gchar* argv[] = {"sleep", "60", nullptr};
    // G_SPAWN_LEAVE_DESCRIPTORS_OPEN hands the sleeping child every open descriptor, so a lock
    // retaken after reset shows the child's copies do not hold it.
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_LEAVE_DESCRIPTORS_OPEN), nullptr, nullptr,
                              &child, nullptr));
    lock.reset();
    EXPECT_EQ(FolderLock(folder).state(), FolderLock::State::Taken);
    // Killing and reaping the child keeps it from outliving the test or lingering as a zombie.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}
