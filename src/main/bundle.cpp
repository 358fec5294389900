/*
 * Looks up and unpacks files of the compiled-in page bundle. find hashes the path with the table's
 * seed and uses one hash to pick a displacement pair. It combines that pair with the other two
 * hashes to reach a single record slot. Every path lands on some slot, so the stored path is
 * compared byte for byte to reject paths that are not in the table. get then brotli-decompresses
 * the record's data.
 */
#include "bundle.h"

#include <cstring>

#include <brotli/decode.h>

#include "bundle_hash.h"

namespace pv {

const BundleRecord* PageBundle::find(std::string_view path) const {
    const BundleTable& t = *table_;
    // An empty table would make both modulo steps divide by zero.
    if (t.record_count == 0 || t.disp_count == 0) return nullptr;
    BundleHashes h = bundle_hashes(path, t.seed);
    const BundleDisplacement& d = t.disps[h.g % t.disp_count];
    const BundleRecord& r = t.records[bundle_slot(h, d.d1, d.d2, t.record_count)];
    if (r.path_len != path.size() || std::memcmp(r.path, path.data(), path.size()) != 0)
        return nullptr;
    return &r;
}

std::optional<std::string> PageBundle::get(std::string_view path) const {
    const BundleRecord* r = find(path);
    if (!r) return std::nullopt;
    // The compressed length is only the first reservation; the output grows as the stream needs.
    return brotli_decompress(r->data, r->data_len, r->data_len);
}

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t len,
                                             size_t first_capacity) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    out.reserve(first_capacity);
    size_t avail_in = len;
    const uint8_t* next_in = data;
    uint8_t buf[65536];
    BrotliDecoderResult res;
    do {
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        res = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out,
                                            nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    // Truncated input ends as NEEDS_MORE_INPUT and is refused. Input left over after the stream
    // has ended is refused too.
    if (res != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

} // namespace pv
