// The portal transfer behind `bh_fetch`, on libcurl's easy interface.
//
// libcurl is used for connecting, TLS and HTTP/1.1 framing only. Redirects,
// gzip decoding and the response-header map are handled here so that the
// method rules, the header clean-up and the size limit are exactly ours.
#include "fetch_blocking.h"

#include <curl/curl.h>
#include <zlib.h>

#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#ifdef PV_FETCH_TEST_HOOKS
#include <fstream>
#include <iterator>
#endif
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/mman.h>


namespace pv {
// Public root certificates (PEM), compiled in from Debian's ca-certificates.
extern const std::string_view root_certificates;
} // namespace pv

namespace pv {
namespace {

constexpr const char* kUserAgent = "PintrelVenly/1.0.0";
constexpr long kReceiveBufferBytes = 512 * 1024;

// ---------------------------------------------------------------- test hooks

#ifdef PV_FETCH_TEST_HOOKS
struct HookState {
    std::mutex mutex;
    std::string extra_ca;
    std::vector<std::string> connect_to;
    std::chrono::milliseconds stall{kStallTimeout};
    std::chrono::milliseconds connect{kConnectTimeout};
};
HookState& hooks() {
    static HookState state;
    return state;
}
#endif

struct CallSettings {
    std::chrono::milliseconds stall{kStallTimeout};
    std::chrono::milliseconds connect{kConnectTimeout};
    std::string extra_ca; // test builds: a test authority trusted besides the roots
    std::vector<std::string> connect_to;
};

CallSettings call_settings() {
    CallSettings s;
#ifdef PV_FETCH_TEST_HOOKS
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    s.stall = h.stall;
    s.connect = h.connect;
    s.connect_to = h.connect_to;
    s.extra_ca = h.extra_ca;
#endif
    return s;
}

// ------------------------------------------------------------------- helpers

[[noreturn]] void fail_fast(const char* what) {
    std::fprintf(stderr, "pintrel-venly: fetch: %s\n", what);
    std::abort();
}

void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail_fast("libcurl initialisation failed");
    });
}

// ------------------------------------------------------------- trust store
//
// The compiled-in roots are parsed once into an immutable OpenSSL store that
// every call's TLS context shares by reference (parsing ~150 PEM
// certificates costs tens of milliseconds). Connections, sessions and
// everything else of TLS stay per call.

struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

void add_pem_certificates(X509_STORE* store, std::string_view pem) {
    if (pem.empty()) return;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) fail_fast("out of memory");
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!infos) fail_fast("the compiled-in root certificates cannot be read");
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i)
        if (X509* cert = sk_X509_INFO_value(infos, i)->x509) X509_STORE_add_cert(store, cert);
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error(); // duplicates are refused harmlessly
}

StorePtr new_store(std::string_view extra) {
    StorePtr store(X509_STORE_new());
    if (!store) fail_fast("out of memory");
    add_pem_certificates(store.get(), root_certificates);
    add_pem_certificates(store.get(), extra);
    return store;
}

// A counted reference to the store for the roots (plus `extra`, test builds).
StorePtr trust_store(const std::string& extra) {
    if (extra.empty()) {
        static X509_STORE* const roots = new_store({}).release(); // kept for the process's life
        X509_STORE_up_ref(roots);
        return StorePtr(roots);
    }
    static std::mutex mutex;
    static std::string cached_extra;
    static StorePtr cached;
    std::lock_guard lock(mutex);
    if (!cached || cached_extra != extra) {
        cached = new_store(extra);
        cached_extra = extra;
    }
    X509_STORE_up_ref(cached.get());
    return StorePtr(cached.get());
}

// True when libcurl runs on the same major OpenSSL as this code, so that its
// TLS context can be handed our store.
bool curl_uses_our_openssl() {
    static const bool same = [] {
        const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
        const std::string want = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
        return v && v->ssl_version && std::string_view(v->ssl_version).substr(0, want.size()) == want &&
               (OpenSSL_version_num() >> 28) == OPENSSL_VERSION_MAJOR;
    }();
    return same;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Tab, space and the visible ASCII characters.
bool is_field_value(std::string_view v) {
    for (unsigned char c : v)
        if (!(c == '\t' || c == ' ' || (c >= 0x21 && c <= 0x7E))) return false;
    return true;
}

std::string_view trim_ows(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// Brings an address text into the form a WHATWG URL parser would send:
// tabs and line breaks removed, leading/trailing controls and blanks cut,
// and after the authority every blank, control, non-ASCII byte and
// " < > ` { } percent-encoded. Existing escapes are kept.
std::string normalise_url_text(std::string_view in) {
    std::string s;
    s.reserve(in.size());
    for (char c : in)
        if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    s = s.substr(b, e - b);

    // Find where the authority ends (if there is one).
    std::size_t start = 0;
    std::size_t auth = std::string::npos;
    std::size_t colon = s.find(':');
    std::size_t first_delim = s.find_first_of("/?#");
    if (colon != std::string::npos && (first_delim == std::string::npos || colon < first_delim) &&
        s.compare(colon + 1, 2, "//") == 0)
        auth = colon + 3;
    else if (s.compare(0, 2, "//") == 0)
        auth = 2;
    if (auth != std::string::npos) {
        start = s.find_first_of("/?#", auth);
        if (start == std::string::npos) return s;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = s.substr(0, start);
    for (std::size_t i = start; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' ||
                      c == '{' || c == '}';
        if (encode) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using EasyPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, CurlDeleter>;
using UrlPtr = std::unique_ptr<CURLU, CurlDeleter>;

// Resolves `location` against `base`; empty on failure with `error` set.
std::string resolve_location(const std::string& base, const std::string& location, std::string& error) {
    UrlPtr u(curl_url());
    if (!u) fail_fast("out of memory");
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0);
    if (rc == CURLUE_OK) rc = curl_url_set(u.get(), CURLUPART_URL, normalise_url_text(location).c_str(), 0);
    char* out = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(u.get(), CURLUPART_URL, &out, 0);
    if (rc != CURLUE_OK) {
        error = std::string("redirect location cannot be resolved: ") + curl_url_strerror(rc);
        return {};
    }
    std::string result(out);
    curl_free(out);
    return result;
}

bool is_redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

bool keeps_method_on_307(std::string_view m) {
    return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE";
}

// ------------------------------------------------------------------- base64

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

// Standard padded base64 of a byte stream that arrives in pieces.
class Base64Stream {
public:
    Base64Stream() = default;
    Base64Stream(const Base64Stream&) = delete;
    Base64Stream& operator=(const Base64Stream&) = delete;
    ~Base64Stream() { stop_prefault(); }

    // The answer announced `bytes` bytes: take room for their text at once.
    // For a large answer a helper thread maps the pages in ahead of the
    // encoder, so that page faults do not hold up the transfer.
    void expect(std::size_t bytes) {
        const std::size_t need = encoded_size(bytes) + kAnswerTextSlack;
        if (need <= out_.capacity()) return;
        stop_prefault();
        out_.reserve(need);
        start_prefault();
    }

    void feed(const unsigned char* p, std::size_t n) {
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

    std::size_t bytes() const { return count_; }

    std::string finish() {
        stop_prefault();
        if (carry_n_ > 0) {
            make_room(4);
            len_ = static_cast<std::size_t>(encode_tail(carry_, carry_n_, out_.data() + len_) - out_.data());
            carry_n_ = 0;
        }
        out_.resize(len_);
        return std::move(out_);
    }

private:
    static constexpr std::size_t kStep = 1 << 20;         // size grows by this within the capacity
    // Spare room behind the text, so that bh_fetch can wrap it into the
    // answer's JSON in place instead of copying it.
    static constexpr std::size_t kAnswerTextSlack = 16 * 1024;
    static constexpr std::size_t kPrefaultFrom = 8u << 20; // smaller answers fault in place

    void make_room(std::size_t more) {
        const std::size_t need = len_ + more;
        if (need <= out_.size()) return;
        if (need > out_.capacity()) {
            stop_prefault(); // the buffer moves
            out_.reserve(std::max(need, std::min(std::max<std::size_t>(out_.capacity() * 2, 64 * 1024),
                                                 encoded_size(kMaxBodyBytes))));
        }
        out_.resize(std::min(out_.capacity(), std::max(need, out_.size() + kStep)));
    }

    void start_prefault() {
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

    void stop_prefault() {
        if (prefault_.joinable()) prefault_.join();
    }

    std::string out_; // [0, len_) holds the text so far; size() grows ahead of it
    std::size_t len_ = 0;
    unsigned char carry_[3] = {};
    std::size_t carry_n_ = 0;
    std::size_t count_ = 0;
    std::thread prefault_;
};

// ------------------------------------------------------------------ exchange

// State of one request/answer round trip, shared with libcurl's callbacks.
struct Attempt {
    using Clock = std::chrono::steady_clock;

    // Settings for this round.
    std::string method;
    std::chrono::milliseconds stall_limit{};

    // Current answer (1xx answers are replaced by the next one).
    long status = 0;
    HeaderList raw_headers; // names as on the wire, values untrimmed
    bool headers_complete = false;
    bool follow = false; // a redirect we are going to follow
    bool gzip = false;

    // Body, encoded as it arrives (the raw bytes are never gathered).
    Base64Stream encoded;
    bool body_started = false;
    bool limit_reached = false;
    z_stream zs{};
    bool zs_ready = false;
    bool gzip_done = false;
    std::vector<unsigned char> inflated; // scratch for decoded gzip data

    // Stall watch.
    bool connected = false;
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_dl = -1, last_ul = -1;

    // Our own failure (takes precedence over libcurl's text).
    std::string error;

    CURL* easy = nullptr;

    ~Attempt() {
        if (zs_ready) inflateEnd(&zs);
    }

    const std::string* first_header(std::string_view name) const {
        for (const auto& [n, v] : raw_headers)
            if (iequals(n, name)) return &v;
        return nullptr;
    }

    void touch() { last_activity = Clock::now(); }

    void on_headers_complete() {
        headers_complete = true;
        if (status >= 100 && status < 200) return;
        const std::string* loc = first_header("location");
        follow = loc && is_redirect_status(status) &&
                 (status <= 303 || keeps_method_on_307(method));
        if (const std::string* ce = first_header("content-encoding")) {
            std::string_view v = trim_ows(*ce);
            gzip = iequals(v, "gzip") || iequals(v, "x-gzip");
        }
    }

    // Returns false to stop reading.
    bool take_body(const char* data, std::size_t len) {
        if (follow) return false; // a redirect's own body is of no interest
        if (!body_started) {
            body_started = true;
            if (gzip) {
                if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) fail_fast("zlib initialisation failed");
                zs_ready = true;
                inflated.resize(256 * 1024);
            } else {
                curl_off_t cl = -1;
                curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
                if (cl > 0) encoded.expect(static_cast<std::size_t>(std::min<curl_off_t>(cl, kMaxBodyBytes)));
            }
        }
        if (gzip) return inflate_some(data, len);
        const std::size_t room = kMaxBodyBytes - encoded.bytes();
        if (len > room) {
            encoded.feed(reinterpret_cast<const unsigned char*>(data), room);
            limit_reached = true;
            return false;
        }
        encoded.feed(reinterpret_cast<const unsigned char*>(data), len);
        return true;
    }

    bool inflate_some(const char* data, std::size_t len) {
        if (gzip_done) return true; // bytes after the end of the stream are ignored
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs.avail_in = static_cast<uInt>(len);
        for (;;) {
            const std::size_t room = kMaxBodyBytes - encoded.bytes();
            if (room == 0) {
                limit_reached = true;
                return false;
            }
            const std::size_t cap = std::min(inflated.size(), room);
            zs.next_out = inflated.data();
            zs.avail_out = static_cast<uInt>(cap);
            const int rc = inflate(&zs, Z_NO_FLUSH);
            encoded.feed(inflated.data(), cap - zs.avail_out);
            if (rc == Z_STREAM_END) {
                gzip_done = true;
                return true;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                error = std::string("error decoding response body: damaged gzip stream") +
                        (zs.msg ? std::string(" (") + zs.msg + ")" : std::string());
                return false;
            }
            if (zs.avail_out != 0) return true; // all input taken and no output pending
        }
    }
};

size_t on_header(char* data, size_t size, size_t nitems, void* user) {
    auto* a = static_cast<Attempt*>(user);
    const size_t len = size * nitems;
    a->touch();
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") { // status line: a new answer begins
        a->raw_headers.clear();
        a->headers_complete = false;
        a->follow = false;
        a->gzip = false;
        a->status = 0;
        std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            long code = 0;
            for (std::size_t i = sp + 1; i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
                code = code * 10 + (line[i] - '0');
            a->status = code;
        }
        if (a->status < 100 || a->status > 999) {
            a->error = "malformed status line in the answer";
            return 0;
        }
        return len;
    }
    if (a->headers_complete) return len; // trailers after a chunked body are not headers
    if (line.empty()) {
        a->on_headers_complete();
        return len;
    }
    std::size_t colon = line.find(':');
    if (line.front() == ' ' || line.front() == '\t' || colon == std::string_view::npos ||
        !is_http_token(line.substr(0, colon))) {
        a->error = "malformed header line in the answer";
        return 0;
    }
    a->raw_headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    return len;
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
    auto* a = static_cast<Attempt*>(user);
    const size_t len = size * nmemb;
    a->touch();
    return a->take_body(data, len) ? len : 0;
}

int on_connected(void* user, char*, char*, int, int) {
    auto* a = static_cast<Attempt*>(user);
    a->connected = true;
    a->touch();
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* a = static_cast<Attempt*>(user);
    if (!a->connected) return 0; // connecting is bounded by the connection time-out
    if (dlnow != a->last_dl || ulnow != a->last_ul) {
        a->last_dl = dlnow;
        a->last_ul = ulnow;
        a->touch();
        return 0;
    }
    if (Attempt::Clock::now() - a->last_activity >= a->stall_limit) {
        a->error = std::string(kStallText);
        return 1;
    }
    return 0;
}

// An option the transfer library refuses ends this transfer with an error
// answer, never the process.
struct OptionRefused {
    CURLoption option;
    CURLcode code;
};

template <typename T>
void set(CURL* h, CURLoption opt, T value) {
    if (CURLcode rc = curl_easy_setopt(h, opt, value); rc != CURLE_OK) throw OptionRefused{opt, rc};
}

HeaderList answer_headers(const Attempt& a) {
    HeaderList out;
    std::vector<std::string> seen;
    for (const auto& [name, value] : a.raw_headers) {
        std::string lname = to_lower(name);
        if (std::find(seen.begin(), seen.end(), lname) != seen.end()) continue;
        seen.push_back(lname);
        // The first line with this name decides; an unfit value leaves the name out.
        std::string_view v = trim_ows(value);
        if (!is_field_value(v)) continue;
        if (a.gzip && (lname == "content-encoding" || lname == "content-length")) continue;
        out.emplace_back(std::move(lname), std::string(v));
    }
    return out;
}

} // namespace

// --------------------------------------------------------------------- public

bool is_http_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
        if (!ok || c == 0) return false;
    }
    return true;
}

std::string base64_encode(std::string_view bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out(encoded_size(bytes.size()), '\0');
    char* o = encode_groups(in, bytes.size() / 3, out.data());
    if (const std::size_t rest = bytes.size() % 3) encode_tail(in + bytes.size() - rest, rest, o);
    return out;
}

namespace {
FetchResult transfer(std::string method, std::string url, std::optional<std::string> body,
                     const HeaderList& page_headers);
} // namespace

FetchResult fetch_blocking(std::string method, std::string url, std::optional<std::string> body,
                           std::optional<HeaderList> headers) {
    if (!is_http_token(method)) return FetchError{"invalid HTTP method: not a token"};
    const HeaderList page_headers = headers ? std::move(*headers) : HeaderList{};

    // The request line and headers must fit the transfer library's limits.
    std::size_t head = method.size() + url.size();
    for (const auto& [name, value] : page_headers) head += name.size() + value.size() + 4;
    if (head > kMaxRequestHeadBytes) return FetchError{std::string(kRequestTooLargeText)};

    try {
        return transfer(std::move(method), std::move(url), std::move(body), page_headers);
    } catch (const OptionRefused& e) {
        return FetchError{"the transfer library refused the request (option " + std::to_string(e.option) +
                          "): " + curl_easy_strerror(e.code)};
    }
}

namespace {

FetchResult transfer(std::string method, std::string url, std::optional<std::string> body,
                     const HeaderList& page_headers) {

    // Header names and values are checked before anything is sent.
    for (const auto& [name, value] : page_headers) {
        std::string lname = to_lower(name);
        if (lname == "host" || lname == "content-length") continue;
        if (!is_http_token(name)) return FetchError{"invalid HTTP header name"};
        if (!is_field_value(value)) return FetchError{"invalid HTTP header value for \"" + name + "\""};
    }

    ensure_curl_global();
    const CallSettings settings = call_settings();

    char errbuf[CURL_ERROR_SIZE] = {};
    EasyPtr easy(curl_easy_init());
    if (!easy) fail_fast("cannot create a libcurl handle");
    CURL* h = easy.get();

    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_PROXY, "");          // never a proxy, whatever the environment says
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect.count()));
    set(h, CURLOPT_USERAGENT, kUserAgent);
    set(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    set(h, CURLOPT_ERRORBUFFER, errbuf);

    // TLS: only the compiled-in roots (plus the test authority in test builds).
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    set(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    StorePtr store;
    std::string blob; // fallback when libcurl's TLS library is not ours
    if (curl_uses_our_openssl()) {
        store = trust_store(settings.extra_ca);
        set(h, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
        set(h, CURLOPT_SSL_CTX_DATA, static_cast<void*>(store.get()));
    } else {
        blob.append(root_certificates).append("\n").append(settings.extra_ca);
        curl_blob roots{blob.data(), blob.size(), CURL_BLOB_COPY};
        set(h, CURLOPT_CAINFO_BLOB, &roots);
    }

    SlistPtr connect_to;
    for (const auto& entry : settings.connect_to) {
        curl_slist* l = curl_slist_append(connect_to.get(), entry.c_str());
        if (!l) fail_fast("out of memory");
        connect_to.release();
        connect_to.reset(l);
    }
    if (connect_to) set(h, CURLOPT_CONNECT_TO, connect_to.get());

    set(h, CURLOPT_HEADERFUNCTION, &on_header);
    set(h, CURLOPT_WRITEFUNCTION, &on_body);
    set(h, CURLOPT_PREREQFUNCTION, &on_connected);
    set(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(h, CURLOPT_NOPROGRESS, 0L);

    std::string current_url = normalise_url_text(url);
    std::optional<std::string> current_body = std::move(body);
    int redirects_followed = 0;

    for (;;) {
        const bool redirected = redirects_followed > 0;
        const bool is_head = method == "HEAD";

        // Request headers.
        SlistPtr list;
        auto add = [&](const std::string& line) {
            curl_slist* l = curl_slist_append(list.get(), line.c_str());
            if (!l) fail_fast("out of memory");
            list.release();
            list.reset(l);
        };
        bool page_accept_encoding = false, page_range = false, page_expect = false, page_content_type = false;
        for (const auto& [name, value] : page_headers) {
            std::string lname = to_lower(name);
            if (lname == "host" || lname == "content-length") continue;
            if (redirected && (lname == "cookie" || lname == "authorization")) continue;
            page_accept_encoding |= lname == "accept-encoding";
            page_range |= lname == "range";
            page_expect |= lname == "expect";
            page_content_type |= lname == "content-type";
            // "Name;" makes libcurl send an empty value instead of dropping the header.
            if (trim_ows(value).empty())
                add(name + ";");
            else
                add(name + ": " + value);
        }
        if (!page_accept_encoding && !page_range) add("Accept-Encoding: gzip");
        if (!page_expect) add("Expect:");
        if (current_body && !page_content_type) add("Content-Type:");
        set(h, CURLOPT_HTTPHEADER, list.get());

        // Method and body.
        set(h, CURLOPT_NOBODY, 0L);
        if (!current_body) {
            set(h, CURLOPT_HTTPGET, 1L);
            if (is_head) set(h, CURLOPT_NOBODY, 1L);
            const char* custom = (method == "GET" || is_head) ? nullptr : method.c_str();
            set(h, CURLOPT_CUSTOMREQUEST, custom);
        } else {
            if (is_head) set(h, CURLOPT_NOBODY, 1L);
            set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(current_body->size()));
            set(h, CURLOPT_POSTFIELDS, current_body->data());
            set(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        set(h, CURLOPT_URL, current_url.c_str());

        Attempt a;
        a.easy = h;
        a.method = method;
        a.stall_limit = settings.stall;
        set(h, CURLOPT_HEADERDATA, &a);
        set(h, CURLOPT_WRITEDATA, &a);
        set(h, CURLOPT_PREREQDATA, &a);
        set(h, CURLOPT_XFERINFODATA, &a);

        errbuf[0] = '\0';
        const CURLcode rc = curl_easy_perform(h);

        if (!a.error.empty()) return FetchError{std::move(a.error)};

        if (a.headers_complete && a.follow) {
            if (redirects_followed + 1 >= kRequestLimit) return FetchError{std::string(kTooManyRedirectsText)};
            std::string error;
            std::string next = resolve_location(current_url, *a.first_header("location"), error);
            if (next.empty()) return FetchError{std::move(error)};
            if (a.status <= 303) {
                if (method != "GET" && method != "HEAD") method = "GET";
                current_body.reset();
            }
            current_url = std::move(next);
            ++redirects_followed;
            continue;
        }

        const bool ok = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && a.limit_reached);
        if (!ok) {
            std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
            return FetchError{std::move(text)};
        }
        if (a.gzip && a.body_started && !a.gzip_done && !a.limit_reached)
            return FetchError{"error decoding response body: gzip stream ends early"};

        AnswerRecord record;
        record.status = static_cast<std::uint16_t>(a.status);
        record.headers = answer_headers(a);
        record.body_base64 = a.encoded.finish();
        return record;
    }
}

} // namespace

#ifdef PV_FETCH_TEST_HOOKS
namespace fetch_test_hooks {
void set_extra_ca_pem(std::string pem) {
    std::lock_guard lock(hooks().mutex);
    hooks().extra_ca = std::move(pem);
}
void set_connect_to(std::vector<std::string> entries) {
    std::lock_guard lock(hooks().mutex);
    hooks().connect_to = std::move(entries);
}
void set_stall_timeout(std::chrono::milliseconds limit) {
    std::lock_guard lock(hooks().mutex);
    hooks().stall = limit;
}
void set_connect_timeout(std::chrono::milliseconds limit) {
    std::lock_guard lock(hooks().mutex);
    hooks().connect = limit;
}
void configure_from_environment() {
    if (const char* path = std::getenv("PV_FETCH_TEST_CA_FILE")) {
        std::ifstream in(path, std::ios::binary);
        std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && pem.empty()) fail_fast("PV_FETCH_TEST_CA_FILE cannot be read");
        set_extra_ca_pem(std::move(pem));
    }
    if (const char* list = std::getenv("PV_FETCH_TEST_CONNECT_TO")) {
        std::vector<std::string> entries;
        std::string_view rest(list);
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            std::string_view entry = rest.substr(0, comma);
            if (!entry.empty()) entries.emplace_back(entry);
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
        set_connect_to(std::move(entries));
    }
}

void reset() {
    std::lock_guard lock(hooks().mutex);
    hooks().extra_ca.clear();
    hooks().connect_to.clear();
    hooks().stall = kStallTimeout;
    hooks().connect = kConnectTimeout;
}
} // namespace fetch_test_hooks
#endif

} // namespace pv
