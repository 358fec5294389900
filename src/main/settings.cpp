#include "settings.h"

#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace fs = std::filesystem;

namespace pv {

namespace {

// Enough room for the engine to open its store and write its journal.
constexpr size_t PROBE_BYTES = 256 * 1024;

SettingsPlan g_plan;

std::string store_dir(const std::string& dir) { return dir + "/localstorage"; }

bool is_dir(const std::string& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

void remove_file(const std::string& p) { ::unlink(p.c_str()); }

bool fsync_path(const std::string& p, int flags) {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Writes a file of PROBE_BYTES into `dir` and removes it. 0 when that works, else the errno.
int probe_write(const std::string& dir) {
    std::string tmpl = dir + "/.write-probe-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno ? errno : EIO;
    int err = 0;
    std::vector<char> block(64 * 1024, 0);
    for (size_t done = 0; done < PROBE_BYTES && !err;) {
        ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0) err = errno == EINTR ? 0 : errno;
        else done += static_cast<size_t>(n);
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    ::close(fd);
    ::unlink(name.data());
    return err;
}

// Opens a database for reading. In a folder the program may write to the connection
// is read-write (so that SQLite can recover a journal and tidy its side files); else
// read-only, and immutable when even that fails (no side files can be made).
sqlite3* open_db(const std::string& file, bool writable) {
    if (!exists(file)) return nullptr;
    char* escaped = g_uri_escape_string(file.c_str(), "/", FALSE);
    const std::string base = std::string("file:") + escaped;
    g_free(escaped);
    struct Try { const char* query; int flags; };
    std::vector<Try> tries;
    if (writable) tries.push_back({"?mode=rw", SQLITE_OPEN_READWRITE});
    tries.push_back({"?mode=ro", SQLITE_OPEN_READONLY});
    tries.push_back({"?immutable=1", SQLITE_OPEN_READONLY});
    for (const auto& t : tries) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((base + t.query).c_str(), &db, SQLITE_OPEN_URI | t.flags, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            // A file that is not a database opens; the first read tells.
            if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) == SQLITE_OK) return db;
        }
        sqlite3_close(db);
    }
    return nullptr;
}

// Items in the store of an open database, or -1 when it is not whole.
long items_of(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    bool whole = false;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            whole = rows == 0 && t && std::string_view(reinterpret_cast<const char*>(t)) == "ok";
            ++rows;
        }
        if (sqlite3_errcode(db) != SQLITE_DONE && sqlite3_errcode(db) != SQLITE_OK) whole = false;
    }
    sqlite3_finalize(st);
    if (!whole) return -1;
    // A whole file without the table holds nothing (the engine makes the table).
    long n = 0;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM ItemTable", -1, &st, nullptr) == SQLITE_OK) {
        if (sqlite3_step(st) == SQLITE_ROW) n = static_cast<long>(sqlite3_column_int64(st, 0));
        else n = -1;
    }
    sqlite3_finalize(st);
    return n;
}

long items_at(const std::string& file, bool writable) {
    sqlite3* db = open_db(file, writable);
    if (!db) return -1;
    long n = items_of(db);
    sqlite3_close(db);
    return n;
}

// Copies the database `from` to `to` through a temporary file in `to`'s folder:
// SQLite's backup, a check of the result, fsync, rename, fsync of the folder.
// The side files of an older `to` are removed first, so that no stale journal is
// applied to the new file. True when `to` now holds a whole copy.
bool copy_db(const std::string& from, bool from_writable, const std::string& to) {
    sqlite3* src = open_db(from, from_writable);
    if (!src) return false;
    std::string tmp = to + ".tmp";
    for (const char* side : {"", "-journal", "-wal", "-shm"}) remove_file(tmp + side);
    sqlite3* dst = nullptr;
    bool ok = sqlite3_open_v2(tmp.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
        ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
        if (b) ok = sqlite3_backup_finish(b) == SQLITE_OK && ok;
        // Keep the copy a single file, whatever journal mode the source had.
        ok = ok && sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
        ok = ok && items_of(dst) >= 0;
    }
    sqlite3_close(dst);
    sqlite3_close(src);
    ok = ok && fsync_path(tmp, O_RDONLY);
    if (ok) {
        remove_file(to + "-wal");
        remove_file(to + "-shm");
        remove_file(to + "-journal");
        ok = ::rename(tmp.c_str(), to.c_str()) == 0;
    }
    if (!ok) {
        for (const char* side : {"", "-journal", "-wal", "-shm"}) remove_file(tmp + side);
        return false;
    }
    fsync_path(fs::path(to).parent_path().string(), O_RDONLY | O_DIRECTORY);
    return true;
}

SettingsFault fault_of(int err) {
    return err == ENOSPC || err == EDQUOT ? SettingsFault::NoSpace : SettingsFault::NotWritable;
}

// Private folders are named with the process id of their run: the engine's network
// process may still write into one after the run has removed it, so each start
// also removes those of runs that have ended.
constexpr std::string_view PRIVATE_PREFIX = "pintrel-venly-";

void use_private_folder(SettingsPlan& plan, const std::string& best, bool best_writable) {
    GError* error = nullptr;
    std::string tmpl = std::string(PRIVATE_PREFIX) + std::to_string(::getpid()) + "-XXXXXX";
    gchar* dir = g_dir_make_tmp(tmpl.c_str(), &error);
    if (!dir) {
        g_clear_error(&error);
        return; // nowhere else to go: the engine keeps the data folder, the copy stays whole
    }
    plan.engine_dir = dir;
    plan.session = true;
    g_free(dir);
    if (!best.empty() && g_mkdir_with_parents(store_dir(plan.engine_dir).c_str(), 0700) == 0)
        copy_db(best, best_writable, settings_store_path(plan.engine_dir));
}

} // namespace

void remove_ended_private_folders(const std::string& tmp_dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tmp_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(PRIVATE_PREFIX, 0) != 0) continue;
        const std::string rest = name.substr(PRIVATE_PREFIX.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos ||
            rest.find_first_not_of("0123456789") != dash || dash > 9)
            continue; // not one of ours
        const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue; // its run goes on
        std::error_code rm;
        fs::remove_all(entry.path(), rm);
    }
}

std::string settings_store_path(const std::string& dir) {
    return store_dir(dir) + "/" + std::string(shell::PAGE_SCHEME) + "_" + std::string(shell::PAGE_HOST) +
           "_0.localstorage";
}

std::string settings_copy_path(const std::string& dir) { return dir + "/settings-copy.localstorage"; }

long settings_items(const std::string& file) { return items_at(file, false); }

SettingsPlan prepare_settings(const std::string& data_dir) {
    remove_ended_private_folders(g_get_tmp_dir());
    SettingsPlan plan;
    plan.data_dir = data_dir;
    plan.engine_dir = data_dir;
    const std::string store = settings_store_path(data_dir);
    const std::string copy = settings_copy_path(data_dir);

    int err = 0;
    if (exists(data_dir) && !is_dir(data_dir)) err = ENOTDIR;
    else if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0) err = errno ? errno : EACCES;
    else if (is_dir(store_dir(data_dir))) err = probe_write(store_dir(data_dir));
    else err = probe_write(data_dir);
    const bool writable = err == 0;

    const long in_store = items_at(store, writable);
    const long in_copy = items_at(copy, writable);

    if (!writable) {
        plan.fault = fault_of(err);
        if (in_store > 0) use_private_folder(plan, store, false);
        else if (in_copy > 0) use_private_folder(plan, copy, false);
        else use_private_folder(plan, "", false);
        return plan;
    }

    if (in_store > 0) {
        copy_db(store, true, copy); // a failure keeps the older copy
        return plan;
    }
    // Missing, emptied or damaged: put the copy back where the engine looks.
    if (in_copy > 0) {
        if (g_mkdir_with_parents(store_dir(data_dir).c_str(), 0700) != 0 || !copy_db(copy, true, store))
            plan.fault = SettingsFault::NotRestored;
        return plan;
    }
    if (in_store < 0 && exists(store)) plan.fault = SettingsFault::NotRestored;
    return plan;
}

void finish_settings(const SettingsPlan& plan) {
    if (plan.session) {
        std::error_code ec;
        fs::remove_all(plan.engine_dir, ec);
        return;
    }
    const std::string store = settings_store_path(plan.data_dir);
    if (items_at(store, true) > 0) copy_db(store, true, settings_copy_path(plan.data_dir));
}

void set_current_settings_plan(SettingsPlan plan) { g_plan = std::move(plan); }
const SettingsPlan& current_settings_plan() { return g_plan; }

std::string settings_notice_script(SettingsFault fault) {
    if (fault == SettingsFault::None) return {};
    const char* kind = fault == SettingsFault::NoSpace       ? "space"
                       : fault == SettingsFault::NotWritable ? "access"
                                                             : "damaged";
    return std::string("Object.defineProperty(window, 'pvSettingsNotKept', { value: '") + kind + "' });";
}

} // namespace pv
