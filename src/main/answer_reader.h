// Reads one answer of the portal transfer as libcurl delivers it: status
// line, header lines, the body (gzip decoded, base64 encoded as it arrives,
// cut at kMaxBodyBytes), the stall watch and the exchange's deadline.
#pragma once

#include "base64_stream.h"
#include "fetch_blocking.h"

#include <curl/curl.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

class AnswerReader {
public:
    using Clock = std::chrono::steady_clock;

    // `method` decides which redirects are followed; at `deadline` the
    // exchange is given up.
    AnswerReader(CURL* easy, std::string_view method, std::chrono::milliseconds stall_limit,
                 Clock::time_point deadline);
    AnswerReader(const AnswerReader&) = delete;
    AnswerReader& operator=(const AnswerReader&) = delete;
    ~AnswerReader();

    // Installs this reader's handlers and itself as their data on `easy`.
    void attach();

    // Our own failure (takes precedence over libcurl's text); empty if none.
    std::string& error() { return error_; }
    // The answer is a redirect that is to be followed.
    bool follows_redirect() const { return headers_complete_ && follow_; }
    long status() const { return status_; }
    // The first value of header `name` as received, or null.
    const std::string* first_header(std::string_view name) const;
    // The body was cut at kMaxBodyBytes (libcurl then reports a write error).
    bool limit_reached() const { return limit_reached_; }
    // A gzip body ended before its stream did.
    bool gzip_incomplete() const { return gzip_ && body_started_ && !gzip_done_ && !limit_reached_; }
    // Lower-case names, each once, values trimmed; unfit values left out.
    HeaderList answer_headers() const;
    std::string take_body_base64() { return encoded_.finish(); }

private:
    static size_t on_header(char* data, size_t size, size_t nitems, void* reader);
    static size_t on_body(char* data, size_t size, size_t nmemb, void* reader);
    static int on_connected(void* reader, char*, char*, int, int);
    static int on_progress(void* reader, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

    bool take_header_line(std::string_view line);
    bool start_answer(std::string_view status_line);
    void on_headers_complete();
    bool take_body(const char* data, std::size_t len);
    void start_body();
    bool inflate_some(const char* data, std::size_t len);
    bool gives_up(curl_off_t dlnow, curl_off_t ulnow);
    void touch() { last_activity_ = Clock::now(); }

    CURL* easy_;
    std::string method_;
    std::chrono::milliseconds stall_limit_;
    Clock::time_point deadline_;

    // Current answer (1xx answers are replaced by the next one).
    long status_ = 0;
    HeaderList raw_headers_; // names as on the wire, values untrimmed
    bool headers_complete_ = false;
    bool follow_ = false; // a redirect we are going to follow
    bool gzip_ = false;

    // Body, encoded as it arrives (the raw bytes are never gathered).
    Base64Stream encoded_;
    bool body_started_ = false;
    bool limit_reached_ = false;
    z_stream zs_{};
    bool zs_ready_ = false;
    bool gzip_done_ = false;
    std::vector<unsigned char> inflated_; // scratch for decoded gzip data

    // Stall watch and deadline.
    bool connected_ = false;
    Clock::time_point last_activity_ = Clock::now();
    curl_off_t last_dl_ = -1, last_ul_ = -1;

    std::string error_;
};

} // namespace pv
