// Hashing shared by the bundle generator and the bundle lookup.
#pragma once

#include <cstdint>
#include <string_view>

namespace pv {

struct BundleHashes {
    uint32_t g;  // picks the displacement pair
    uint32_t f1; // combined with the pair to give the slot
    uint32_t f2;
};

inline uint64_t bundle_mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

inline BundleHashes bundle_hashes(std::string_view key, uint64_t seed) {
    uint64_t h = 0xCBF29CE484222325ull ^ seed;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    uint64_t a = bundle_mix(h);
    uint64_t b = bundle_mix(h ^ 0xD6E8FEB86659FD93ull);
    return {static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
}

inline size_t bundle_slot(const BundleHashes& h, uint32_t d1, uint32_t d2, size_t n) {
    uint64_t v = static_cast<uint64_t>(h.f2) * d1 + h.f1 + d2;
    return static_cast<size_t>(v % n);
}

} // namespace pv
