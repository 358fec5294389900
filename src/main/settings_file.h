// The engine's local-storage file (an SQLite database with one table, ItemTable, of
// keys and UTF-16 values) as the host reads, checks, copies and writes it, and the
// write probe of a folder.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace pv::settings_file {

bool exists(const std::string& path);  // anything there, a dangling link included
bool is_dir(const std::string& path);

// Writes a file of 256 KiB into `dir`, syncs and removes it: enough room for the
// engine to write its store and journal. 0 when that works, else the errno.
int probe_write(const std::string& dir);

// Number of items in a whole store; -1 when it is missing or damaged. `writable`:
// the folder may be written to, so that SQLite may recover a journal there.
long items(const std::string& file, bool writable);

// Copies the store `from` to `to` through a temporary file beside `to`: checked,
// synced and renamed into place. True when `to` now holds a whole copy; else `to`
// is as it was.
bool copy(const std::string& from, bool from_writable, const std::string& to);

// Whether the store holds exactly `text` under each key of `values` (true for a key
// whose value is that text). Missing keys and an unreadable store read as false.
std::map<std::string, bool> holds(const std::string& file, const std::map<std::string, std::string>& values);

// Writes `values` (key → text) into the store in one transaction, as the engine
// writes them, beside what it holds; the store is made when it is missing. Waits at
// most `busy_ms` for the engine's own write to end. True when committed.
bool write(const std::string& file, const std::map<std::string, std::string>& values, int busy_ms);

} // namespace pv::settings_file
