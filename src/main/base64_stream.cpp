#include "base64_stream.h"

#include "fetch_blocking.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace pv {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::size_t encoded_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Encodes `groups` whole 3-byte groups.
char* encode_groups_scalar(const unsigned char* in, std::size_t groups, char* out) {
    for (std::size_t g = 0; g < groups; ++g, in += 3, out += 4) {
        const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
        out[0] = kBase64Alphabet[v >> 18];
        out[1] = kBase64Alphabet[(v >> 12) & 63];
        out[2] = kBase64Alphabet[(v >> 6) & 63];
        out[3] = kBase64Alphabet[v & 63];
    }
    return out;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Our own coder rather than GLib's g_base64_encode_step: on a 64 MiB answer
// GLib's is slow enough to put the transfer well behind the curl tool
// (bench/fetch/run.sh measures both).
//
// Twelve bytes to sixteen characters per step with byte shuffles (SSSE3):
// spread each 3-byte group over a 32-bit lane, cut it into four 6-bit
// indices with two multiplies, then map indices to characters by range.
__attribute__((target("ssse3"))) char* encode_groups_ssse3(const unsigned char* in, std::size_t groups, char* out) {
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i offsets = _mm_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    // A step reads 16 bytes and uses 12: keep two groups in reserve.
    while (groups >= 6) {
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), spread);
        const __m128i hi = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        const __m128i lo = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        const __m128i idx = _mm_or_si128(hi, lo);
        __m128i range = _mm_subs_epu8(idx, _mm_set1_epi8(51));
        range = _mm_sub_epi8(range, _mm_cmpgt_epi8(idx, _mm_set1_epi8(25)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(idx, _mm_shuffle_epi8(offsets, range)));
        in += 12;
        out += 16;
        groups -= 4;
    }
    return encode_groups_scalar(in, groups, out);
}

char* encode_groups(const unsigned char* in, std::size_t groups, char* out) {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3 ? encode_groups_ssse3(in, groups, out) : encode_groups_scalar(in, groups, out);
}
#else
char* encode_groups(const unsigned char* in, std::size_t groups, char* out) {
    return encode_groups_scalar(in, groups, out);
}
#endif

// Encodes the last one or two bytes with padding.
char* encode_tail(const unsigned char* in, std::size_t n, char* out) {
    std::uint32_t v = std::uint32_t(in[0]) << 16;
    if (n > 1) v |= std::uint32_t(in[1]) << 8;
    out[0] = kBase64Alphabet[v >> 18];
    out[1] = kBase64Alphabet[(v >> 12) & 63];
    out[2] = n > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    return out + 4;
}

constexpr std::size_t kStep = 1 << 20; // size grows by this within the capacity
constexpr std::size_t kPrefaultFrom = 8u << 20; // smaller answers fault in place

} // namespace

std::string base64_encode(std::string_view bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out(encoded_size(bytes.size()), '\0');
    char* o = encode_groups(in, bytes.size() / 3, out.data());
    if (const std::size_t rest = bytes.size() % 3) encode_tail(in + bytes.size() - rest, rest, o);
    return out;
}

Base64Stream::~Base64Stream() { stop_prefault(); }

void Base64Stream::expect(std::size_t bytes, std::size_t room) { reserve(encoded_size(bytes) + room, true); }

void Base64Stream::expect_at_most(std::size_t bytes, std::size_t room) {
    reserve(encoded_size(bytes) + room, false);
}

void Base64Stream::reserve(std::size_t capacity, bool prefault) {
    if (capacity <= out_.capacity()) return;
    stop_prefault();
    out_.reserve(capacity);
    if (prefault) start_prefault();
}

void Base64Stream::feed(const unsigned char* p, std::size_t n) {
    if (n == 0) return;
    count_ += n;
    make_room(encoded_size(carry_n_ + n));
    char* o = out_.data() + len_;
    if (carry_n_ > 0) {
        while (carry_n_ < 3 && n > 0) {
            carry_[carry_n_++] = *p++;
            --n;
        }
        if (carry_n_ < 3) return;
        o = encode_groups(carry_, 1, o);
        carry_n_ = 0;
    }
    const std::size_t groups = n / 3;
    o = encode_groups(p, groups, o);
    p += groups * 3;
    n -= groups * 3;
    for (std::size_t i = 0; i < n; ++i) carry_[carry_n_++] = p[i];
    len_ = static_cast<std::size_t>(o - out_.data());
}

std::string Base64Stream::finish() {
    stop_prefault();
    if (carry_n_ > 0) {
        make_room(4);
        len_ = static_cast<std::size_t>(encode_tail(carry_, carry_n_, out_.data() + len_) - out_.data());
        carry_n_ = 0;
    }
    out_.resize(len_);
    return std::move(out_);
}

void Base64Stream::make_room(std::size_t more) {
    const std::size_t need = len_ + more;
    if (need <= out_.size()) return;
    if (need > out_.capacity()) {
        stop_prefault(); // the buffer moves
        out_.reserve(std::max(need, std::min(std::max<std::size_t>(out_.capacity() * 2, 64 * 1024),
                                             encoded_size(kMaxBodyBytes))));
    }
    out_.resize(std::min(out_.capacity(), std::max(need, out_.size() + kStep)));
}

void Base64Stream::start_prefault() {
#ifdef MADV_POPULATE_WRITE
    if (out_.capacity() < kPrefaultFrom) return;
    const std::uintptr_t page = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(out_.data()) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(out_.data()) + out_.capacity()) & ~(page - 1);
    if (end <= begin) return;
    try {
        prefault_ = std::thread([begin, end] {
            // Only maps zero pages in; the contents are never touched.
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
        });
    } catch (const std::system_error&) {
        // No helper thread: the pages fault in as they are written.
    }
#endif
}

void Base64Stream::stop_prefault() {
    if (prefault_.joinable()) prefault_.join();
}

} // namespace pv
