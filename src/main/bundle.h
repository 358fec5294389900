// The page bundle compiled into the program: a record table of brotli-compressed
// files and a perfect-hash map over their paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pv {

// One file: four 64-bit words.
struct BundleRecord {
    const unsigned char* path;
    uint64_t path_len;
    const unsigned char* data;
    uint64_t data_len;
};
static_assert(sizeof(BundleRecord) == 32);

struct BundleDisplacement {
    uint32_t d1;
    uint32_t d2;
};

struct BundleTable {
    uint64_t seed;
    const BundleDisplacement* disps;
    size_t disp_count;
    const BundleRecord* records;
    size_t record_count;
};

// The table generated from the page build.
extern const BundleTable kPageBundleTable;

class PageBundle {
public:
    explicit PageBundle(const BundleTable& table) : table_(&table) {}

    // The record stored under exactly this path, or nullptr.
    const BundleRecord* find(std::string_view path) const;
    // The decompressed file, or nothing when absent or undecodable.
    std::optional<std::string> get(std::string_view path) const;
    size_t size() const { return table_->record_count; }
    const BundleRecord& record(size_t i) const { return table_->records[i]; }

private:
    const BundleTable* table_;
};

// Decompresses one brotli stream; nothing when it is not a valid stream.
std::optional<std::string> brotli_decompress(const unsigned char* data, size_t len,
                                             size_t first_capacity);

} // namespace pv
