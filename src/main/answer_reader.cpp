/*
 * Turns libcurl's callbacks into one answer record. attach registers static handlers that cast
 * their data pointer back to the reader and forward to member functions. Each status line starts a
 * fresh answer, and the blank line after the headers decides whether to follow a redirect and
 * whether to inflate gzip. Body chunks are inflated if needed and fed to encoded_. The progress
 * handler enforces the deadline and the stall limit. A handler refusing its bytes, or progress
 * returning nonzero, makes libcurl abort, and error_ then holds the reason when the reader caused
 * it.
 */
#include "answer_reader.h"

#include "curl_option.h"
#include "fail_fast.h"
#include "http_text.h"

#include <algorithm>

namespace pv {
namespace {

bool is_redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// Consulted only for 307 and 308, because on_headers_complete lets 301 to 303 through for any
// method.
bool keeps_method_on_307(std::string_view m) { return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE"; }

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// The three-digit code after the first space; 0 when there is none.
long status_code(std::string_view status_line) {
    const std::size_t sp = status_line.find(' ');
    // "HTTP/1.1 204 No Content" gives sp 8 and digits 2, 0, 4, so 204. A non-digit ends the loop
    // early, and "HTTP/1.1 2x0" yields 2, which start_answer rejects.
    if (sp == std::string_view::npos || status_line.size() < sp + 4) return 0;
    long code = 0;
    for (std::size_t i = sp + 1; i < sp + 4 && status_line[i] >= '0' && status_line[i] <= '9'; ++i)
        code = code * 10 + (status_line[i] - '0');
    return code;
}

AnswerReader& reader(void* data) { return *static_cast<AnswerReader*>(data); }

} // namespace

AnswerReader::AnswerReader(CURL* easy, std::string_view method, std::chrono::milliseconds stall_limit,
                           Clock::time_point deadline)
    : easy_(easy), method_(method), stall_limit_(stall_limit), deadline_(deadline) {}

AnswerReader::~AnswerReader() {
    if (zs_ready_) inflateEnd(&zs_);
}

void AnswerReader::attach() {
    set_option(easy_, CURLOPT_HEADERFUNCTION, &AnswerReader::on_header);
    set_option(easy_, CURLOPT_WRITEFUNCTION, &AnswerReader::on_body);
    set_option(easy_, CURLOPT_PREREQFUNCTION, &AnswerReader::on_connected);
    set_option(easy_, CURLOPT_XFERINFOFUNCTION, &AnswerReader::on_progress);
    // libcurl calls the progress handler only with NOPROGRESS off, and the stall watch and
    // deadline live there.
    set_option(easy_, CURLOPT_NOPROGRESS, 0L);
    for (CURLoption data : {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_PREREQDATA, CURLOPT_XFERINFODATA})
        set_option(easy_, data, static_cast<void*>(this));
}

const std::string* AnswerReader::first_header(std::string_view name) const {
    for (const auto& [n, v] : raw_headers_)
        if (ascii_iequals(n, name)) return &v;
    return nullptr;
}

HeaderList AnswerReader::answer_headers() const {
    HeaderList out;
    std::vector<std::string> seen;
    for (const auto& [name, value] : raw_headers_) {
        std::string lname = ascii_lower(name);
        if (std::find(seen.begin(), seen.end(), lname) != seen.end()) continue;
        seen.push_back(lname);
        // The first line with this name decides; an unfit value leaves the name out.
        std::string_view v = trim_ows(value);
        if (!is_field_value(v)) continue;
        if (gzip_ && (lname == "content-encoding" || lname == "content-length")) continue;
        out.emplace_back(std::move(lname), std::string(v));
    }
    return out;
}

// ------------------------------------------------------------ libcurl handlers

size_t AnswerReader::on_header(char* data, size_t size, size_t nitems, void* self) {
    const size_t len = size * nitems;
    // Returning anything other than len, here 0, makes libcurl fail the transfer.
    return reader(self).take_header_line(without_line_end(std::string_view(data, len))) ? len : 0;
}

size_t AnswerReader::on_body(char* data, size_t size, size_t nmemb, void* self) {
    const size_t len = size * nmemb;
    return reader(self).take_body(data, len) ? len : 0;
}

// Runs once the connection is up, before the request goes out, so stall timing starts only from
// here.
int AnswerReader::on_connected(void* self, char*, char*, int, int) {
    AnswerReader& r = reader(self);
    r.connected_ = true;
    r.touch();
    return CURL_PREREQFUNC_OK;
}

int AnswerReader::on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    return reader(self).gives_up(dlnow, ulnow) ? 1 : 0;
}

// ---------------------------------------------------------------------- head

bool AnswerReader::take_header_line(std::string_view line) {
    touch();
    // Every status line starts over, including those of 1xx interim answers and of each redirect
    // hop.
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") return start_answer(line);
    if (headers_complete_) return true; // trailers after a chunked body are not headers
    if (line.empty()) {
        on_headers_complete();
        return true;
    }
    const std::size_t colon = line.find(':');
    // Folded lines, lines without a colon, and names that are not tokens fail the transfer. The
    // value is stored untrimmed.
    if (line.front() == ' ' || line.front() == '\t' || colon == std::string_view::npos ||
        !is_http_token(line.substr(0, colon))) {
        error_ = "malformed header line in the answer";
        return false;
    }
    raw_headers_.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    return true;
}

// A status line: a new answer begins.
bool AnswerReader::start_answer(std::string_view status_line) {
    // Reset so that a previous hop's or a 1xx answer's headers and decisions do not carry over.
    raw_headers_.clear();
    headers_complete_ = false;
    follow_ = false;
    gzip_ = false;
    status_ = status_code(status_line);
    if (status_ < 100 || status_ > 999) {
        error_ = "malformed status line in the answer";
        return false;
    }
    return true;
}

void AnswerReader::on_headers_complete() {
    headers_complete_ = true;
    // A 1xx answer decides nothing; the next status line replaces it.
    if (status_ >= 100 && status_ < 200) return;
    // A 302 with a Location header after a POST is followed. A 307 after a POST is not, and that
    // answer is returned as is.
    follow_ = first_header("location") && is_redirect_status(status_) &&
              (status_ <= 303 || keeps_method_on_307(method_));
    if (const std::string* ce = first_header("content-encoding")) {
        std::string_view v = trim_ows(*ce);
        // Other encodings leave gzip_ false, so the body and its headers pass through undecoded.
        gzip_ = ascii_iequals(v, "gzip") || ascii_iequals(v, "x-gzip");
    }
}

// ---------------------------------------------------------------------- body

// Returns false to stop reading.
bool AnswerReader::take_body(const char* data, std::size_t len) {
    touch();
    if (follow_) return false; // a redirect's own body is of no interest
    if (!body_started_) start_body();
    if (gzip_) return inflate_some(data, len);
    // With 8 bytes left below the limit and a chunk of 10, only 8 are fed, the limit is marked,
    // and the transfer stops.
    const std::size_t room = kMaxBodyBytes - encoded_.bytes();
    if (len > room) {
        encoded_.feed(reinterpret_cast<const unsigned char*>(data), room);
        limit_reached_ = true;
        return false;
    }
    encoded_.feed(reinterpret_cast<const unsigned char*>(data), len);
    return true;
}

void AnswerReader::start_body() {
    body_started_ = true;
    // The text is written once, into a buffer with room for its wrapping
    // behind it; it never moves while it grows.
    const std::size_t room = answer_wrap_room(raw_headers_);
    if (gzip_) {
        // 16 + MAX_WBITS makes zlib expect a gzip wrapper.
        if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) fail_fast("zlib initialisation failed");
        zs_ready_ = true;
        inflated_.resize(256 * 1024);
        // The decoded size is unknown, so capacity is reserved up to the limit without
        // prefaulting.
        encoded_.expect_at_most(kMaxBodyBytes, room);
        return;
    }
    curl_off_t announced = -1;
    // Yields -1 when no length was announced, as with a chunked body. A known length reserves
    // exactly its encoded size, capped at the limit, and prefaults.
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0)
        encoded_.expect(static_cast<std::size_t>(std::min<curl_off_t>(announced, kMaxBodyBytes)), room);
    else
        encoded_.expect_at_most(kMaxBodyBytes, room);
}

bool AnswerReader::inflate_some(const char* data, std::size_t len) {
    // Bytes after the end of the stream are accepted and dropped.
    if (gzip_done_) return true; // bytes after the end of the stream are ignored
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs_.avail_in = static_cast<uInt>(len);
    for (;;) {
        const std::size_t room = kMaxBodyBytes - encoded_.bytes();
        if (room == 0) {
            limit_reached_ = true;
            return false;
        }
        // Keeps decoded output within the limit: with 100 bytes of room, at most 100 are produced,
        // and the next pass finds room 0.
        const std::size_t cap = std::min(inflated_.size(), room);
        zs_.next_out = inflated_.data();
        zs_.avail_out = static_cast<uInt>(cap);
        const int rc = inflate(&zs_, Z_NO_FLUSH);
        // The bytes produced by this inflate call.
        encoded_.feed(inflated_.data(), cap - zs_.avail_out);
        if (rc == Z_STREAM_END) {
            gzip_done_ = true;
            return true;
        }
        // Z_BUF_ERROR only means no progress was possible with this input, so it is not treated as
        // damage.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error_ = std::string("error decoding response body: damaged gzip stream") +
                     (zs_.msg ? std::string(" (") + zs_.msg + ")" : std::string());
            return false;
        }
        // A full output buffer may leave more output pending, so the loop runs again.
        if (zs_.avail_out != 0) return true; // all input taken and no output pending
    }
}

// ------------------------------------------------------ stall watch, deadline

bool AnswerReader::gives_up(curl_off_t dlnow, curl_off_t ulnow) {
    // Checked before connected_, so the deadline also covers connecting.
    if (Clock::now() >= deadline_) {
        error_ = std::string(kDeadlineText);
        return true;
    }
    if (!connected_) return false; // connecting is bounded by the connection time-out
    if (dlnow != last_dl_ || ulnow != last_ul_) {
        last_dl_ = dlnow;
        last_ul_ = ulnow;
        touch();
        return false;
    }
    // With a 30 s limit and counts unchanged for 31 s, the transfer is given up as stalled.
    if (Clock::now() - last_activity_ < stall_limit_) return false;
    error_ = std::string(kStallText);
    return true;
}

} // namespace pv
