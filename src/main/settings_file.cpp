#include "settings_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace pv::settings_file {

namespace {

// Enough room for the engine to open its store and write its journal.
constexpr size_t PROBE_BYTES = 256 * 1024;

// The engine's table, as it makes it.
constexpr const char* ITEM_TABLE =
    "CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)";

void remove_file(const std::string& p) { ::unlink(p.c_str()); }

bool fsync_path(const std::string& p, int flags) {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string uri_of(const std::string& file) {
    char* escaped = g_uri_escape_string(file.c_str(), "/", FALSE);
    std::string uri = std::string("file:") + escaped;
    g_free(escaped);
    return uri;
}

// Opens a database for reading. In a folder the program may write to the connection
// is read-write (so that SQLite can recover a journal and tidy its side files); else
// read-only, and immutable when even that fails (no side files can be made).
sqlite3* open_db(const std::string& file, bool writable) {
    if (!exists(file)) return nullptr;
    const std::string base = uri_of(file);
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

// The engine keeps each value as UTF-16 in the machine's byte order; nothing when
// `text` is not UTF-8.
std::optional<std::string> utf16_bytes(const std::string& text) {
    glong n = 0;
    gunichar2* u = g_utf8_to_utf16(text.data(), static_cast<glong>(text.size()), nullptr, &n, nullptr);
    if (!u) return std::nullopt;
    std::string bytes(reinterpret_cast<const char*>(u), static_cast<size_t>(n) * sizeof(gunichar2));
    g_free(u);
    return bytes;
}

} // namespace

bool exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool is_dir(const std::string& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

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

long items(const std::string& file, bool writable) {
    sqlite3* db = open_db(file, writable);
    if (!db) return -1;
    long n = items_of(db);
    sqlite3_close(db);
    return n;
}

// Through SQLite's backup, a check of the result, fsync, rename and fsync of the
// folder. The side files of an older `to` are removed first, so that no stale
// journal is applied to the new file.
bool copy(const std::string& from, bool from_writable, const std::string& to) {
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

std::map<std::string, bool> holds(const std::string& file, const std::map<std::string, std::string>& values) {
    std::map<std::string, bool> out;
    for (const auto& [key, text] : values) out[key] = false;
    sqlite3* db = open_db(file, true);
    if (!db) return out;
    sqlite3_busy_timeout(db, 200);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM ItemTable WHERE key = ?", -1, &st, nullptr) == SQLITE_OK) {
        for (const auto& [key, text] : values) {
            const auto want = utf16_bytes(text);
            sqlite3_reset(st);
            sqlite3_bind_text(st, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
            if (want && sqlite3_step(st) == SQLITE_ROW) {
                const void* got = sqlite3_column_blob(st, 0);
                const size_t n = static_cast<size_t>(sqlite3_column_bytes(st, 0));
                out[key] = n == want->size() && (n == 0 || std::memcmp(got, want->data(), n) == 0);
            }
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

bool write(const std::string& file, const std::map<std::string, std::string>& values, int busy_ms) {
    std::map<std::string, std::string> encoded;
    for (const auto& [key, text] : values) {
        auto bytes = utf16_bytes(text);
        if (!bytes) return false;
        encoded[key] = std::move(*bytes);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(uri_of(file).c_str(), &db, SQLITE_OPEN_URI | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, busy_ms);
    bool ok = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, ITEM_TABLE, nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_stmt* st = nullptr;
        ok = sqlite3_prepare_v2(db, "INSERT INTO ItemTable (key, value) VALUES (?, ?)", -1, &st, nullptr) == SQLITE_OK;
        for (auto it = encoded.begin(); ok && it != encoded.end(); ++it) {
            sqlite3_reset(st);
            sqlite3_bind_text(st, 1, it->first.c_str(), static_cast<int>(it->first.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(st, 2, it->second.data(), static_cast<int>(it->second.size()), SQLITE_TRANSIENT);
            ok = sqlite3_step(st) == SQLITE_DONE;
        }
        sqlite3_finalize(st);
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return ok;
}

} // namespace pv::settings_file
