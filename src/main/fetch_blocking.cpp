// The portal transfer behind `bh_fetch`, on libcurl's easy interface.
//
// libcurl is used for connecting, TLS and HTTP/1.1 framing only. Redirects,
// gzip decoding and the response-header map are handled here so that the
// method rules, the header clean-up and the size limit are exactly ours.
#include "fetch_blocking.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#ifdef PV_FETCH_TEST_HOOKS
#include <atomic>
#endif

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
    std::string ca_blob_copy; // test builds: roots plus the test authority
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
    if (!h.extra_ca.empty()) {
        s.ca_blob_copy.reserve(root_certificates.size() + h.extra_ca.size() + 1);
        s.ca_blob_copy.append(root_certificates);
        s.ca_blob_copy.push_back('\n');
        s.ca_blob_copy.append(h.extra_ca);
    }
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

    // Body.
    std::string body;
    bool body_started = false;
    bool limit_reached = false;
    z_stream zs{};
    bool zs_ready = false;
    bool gzip_done = false;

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
            } else {
                curl_off_t cl = -1;
                curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
                if (cl > 0) body.reserve(static_cast<std::size_t>(std::min<curl_off_t>(cl, kMaxBodyBytes)));
            }
        }
        if (!gzip) {
            std::size_t room = kMaxBodyBytes - body.size();
            if (len > room) {
                body.append(data, room);
                limit_reached = true;
                return false;
            }
            body.append(data, len);
            return true;
        }
        return inflate_some(data, len);
    }

    bool inflate_some(const char* data, std::size_t len) {
        if (gzip_done) return true; // bytes after the end of the stream are ignored
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs.avail_in = static_cast<uInt>(len);
        while (zs.avail_in > 0) {
            if (body.size() == kMaxBodyBytes) {
                limit_reached = true;
                return false;
            }
            std::size_t want = std::min<std::size_t>(std::max<std::size_t>(len * 4, 64 * 1024),
                                                     kMaxBodyBytes - body.size());
            if (body.capacity() - body.size() < want)
                body.reserve(std::min<std::size_t>(std::max(body.capacity() * 2, body.size() + want),
                                                   kMaxBodyBytes));
            std::size_t old = body.size();
            std::size_t avail = std::min(body.capacity() - old, kMaxBodyBytes - old);
            body.resize(old + avail);
            zs.next_out = reinterpret_cast<Bytef*>(body.data() + old);
            zs.avail_out = static_cast<uInt>(avail);
            int rc = inflate(&zs, Z_NO_FLUSH);
            body.resize(old + (avail - zs.avail_out));
            if (rc == Z_STREAM_END) {
                gzip_done = true;
                return true;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                error = std::string("error decoding response body: damaged gzip stream") +
                        (zs.msg ? std::string(" (") + zs.msg + ")" : std::string());
                return false;
            }
        }
        return true;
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

template <typename T>
void set(CURL* h, CURLoption opt, T value) {
    if (curl_easy_setopt(h, opt, value) != CURLE_OK) fail_fast("libcurl option refused");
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
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out((n + 2) / 3 * 4, '\0');
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
        o += 4;
    }
    if (i < n) {
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        if (i + 1 < n) v |= std::uint32_t(in[i + 1]) << 8;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = (i + 1 < n) ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    return out;
}

FetchResult fetch_blocking(std::string method, std::string url, std::optional<std::string> body,
                           std::optional<HeaderList> headers) {
    if (!is_http_token(method)) return FetchError{"invalid HTTP method: not a token"};
    const HeaderList page_headers = headers ? std::move(*headers) : HeaderList{};

    // Header names and values are checked before anything is sent.
    for (const auto& [name, value] : page_headers) {
        std::string lname = to_lower(name);
        if (lname == "host" || lname == "content-length") continue;
        if (!is_http_token(name)) return FetchError{"invalid HTTP header name"};
        if (!is_field_value(value)) return FetchError{"invalid HTTP header value for \"" + name + "\""};
    }

    ensure_curl_global();
    const CallSettings settings = call_settings();

    EasyPtr easy(curl_easy_init());
    if (!easy) fail_fast("cannot create a libcurl handle");
    CURL* h = easy.get();
    char errbuf[CURL_ERROR_SIZE];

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
    curl_blob roots{};
    if (settings.ca_blob_copy.empty()) {
        roots.data = const_cast<char*>(root_certificates.data());
        roots.len = root_certificates.size();
        roots.flags = CURL_BLOB_NOCOPY;
    } else {
        roots.data = const_cast<char*>(settings.ca_blob_copy.data());
        roots.len = settings.ca_blob_copy.size();
        roots.flags = CURL_BLOB_COPY;
    }
    set(h, CURLOPT_CAINFO_BLOB, &roots);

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
        record.body_base64 = base64_encode(a.body);
        return record;
    }
}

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
