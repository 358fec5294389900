// The portal transfer behind `bh_fetch`, on libcurl's easy interface.
//
// libcurl is used for connecting, TLS and HTTP/1.1 framing only. Redirects,
// gzip decoding and the response-header map are handled here so that the
// method rules, the header clean-up and the size limit are exactly ours.
#include "fetch_blocking.h"

#include "answer_reader.h"
#include "curl_option.h"
#include "fail_fast.h"
#include "fetch_settings.h"
#include "http_text.h"
#include "portal_url.h"
#include "trust_store.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace pv {
namespace {

constexpr const char* kUserAgent = "PintrelVenly/1.0.0";
constexpr long kReceiveBufferBytes = 512 * 1024;

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, CurlDeleter>;

void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail_fast("libcurl initialisation failed");
    });
}

void append(SlistPtr& list, const std::string& line) {
    curl_slist* l = curl_slist_append(list.get(), line.c_str());
    if (!l) fail_fast("out of memory");
    list.release();
    list.reset(l);
}

// Headers the page may not set: the transfer writes them itself.
bool is_transfer_header(const std::string& lower_name) {
    return lower_name == "host" || lower_name == "content-length";
}

std::size_t request_head_bytes(const std::string& method, const std::string& url, const HeaderList& headers) {
    std::size_t head = method.size() + url.size();
    for (const auto& [name, value] : headers) head += name.size() + value.size() + 4;
    return head;
}

// Header names and values are checked before anything is sent.
std::optional<FetchError> check_page_headers(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        if (is_transfer_header(ascii_lower(name))) continue;
        if (!is_http_token(name)) return FetchError{"invalid HTTP header name"};
        if (!is_field_value(value)) return FetchError{"invalid HTTP header value for \"" + name + "\""};
    }
    return std::nullopt;
}

// What one call keeps alive while libcurl uses it.
struct Connection {
    EasyPtr easy;
    StorePtr store;            // our trust store, handed to libcurl's TLS context
    std::string roots_blob;    // the roots as text, when libcurl's TLS library is not ours
    SlistPtr connect_to;
    char errbuf[CURL_ERROR_SIZE] = {};
};

// TLS: only the compiled-in roots (plus the test authority in test builds).
void trust_only_our_roots(Connection& c, const CallSettings& settings) {
    CURL* h = c.easy.get();
    set_option(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(h, CURLOPT_SSL_VERIFYHOST, 2L);
    set_option(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set_option(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (curl_uses_our_openssl()) {
        c.store = trust_store(settings.extra_ca);
        set_option(h, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
        set_option(h, CURLOPT_SSL_CTX_DATA, static_cast<void*>(c.store.get()));
    } else {
        c.roots_blob.append(root_certificates).append("\n").append(settings.extra_ca);
        curl_blob roots{c.roots_blob.data(), c.roots_blob.size(), CURL_BLOB_COPY};
        set_option(h, CURLOPT_CAINFO_BLOB, &roots);
    }
}

void open_connection(Connection& c, const CallSettings& settings) {
    c.easy.reset(curl_easy_init());
    if (!c.easy) fail_fast("cannot create a libcurl handle");
    CURL* h = c.easy.get();
    set_option(h, CURLOPT_NOSIGNAL, 1L);
    set_option(h, CURLOPT_PROXY, ""); // never a proxy, whatever the environment says
    set_option(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set_option(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect.count()));
    set_option(h, CURLOPT_USERAGENT, kUserAgent);
    set_option(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    set_option(h, CURLOPT_FOLLOWLOCATION, 0L);
    set_option(h, CURLOPT_ERRORBUFFER, c.errbuf);
    trust_only_our_roots(c, settings);
    for (const auto& entry : settings.connect_to) append(c.connect_to, entry);
    if (c.connect_to) set_option(h, CURLOPT_CONNECT_TO, c.connect_to.get());
}

// One request of the exchange; redirects change it.
struct Request {
    std::string method;
    std::string url;
    std::optional<std::string> body;
    bool redirected = false;
};

// The page's headers as sent, with our defaults where the page has none.
SlistPtr request_headers(const HeaderList& page_headers, const Request& request) {
    SlistPtr list;
    bool accept_encoding = false, range = false, expect = false, content_type = false;
    for (const auto& [name, value] : page_headers) {
        const std::string lname = ascii_lower(name);
        if (is_transfer_header(lname)) continue;
        if (request.redirected && (lname == "cookie" || lname == "authorization")) continue;
        accept_encoding |= lname == "accept-encoding";
        range |= lname == "range";
        expect |= lname == "expect";
        content_type |= lname == "content-type";
        // "Name;" makes libcurl send an empty value instead of dropping the header.
        append(list, trim_ows(value).empty() ? name + ";" : name + ": " + value);
    }
    if (!accept_encoding && !range) append(list, "Accept-Encoding: gzip");
    if (!expect) append(list, "Expect:");
    if (request.body && !content_type) append(list, "Content-Type:");
    return list;
}

void set_method_and_body(CURL* h, const Request& request) {
    const bool is_head = request.method == "HEAD";
    set_option(h, CURLOPT_NOBODY, 0L);
    if (!request.body) {
        set_option(h, CURLOPT_HTTPGET, 1L);
        if (is_head) set_option(h, CURLOPT_NOBODY, 1L);
        const bool plain = request.method == "GET" || is_head;
        set_option(h, CURLOPT_CUSTOMREQUEST, plain ? nullptr : request.method.c_str());
    } else {
        if (is_head) set_option(h, CURLOPT_NOBODY, 1L);
        set_option(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        set_option(h, CURLOPT_POSTFIELDS, request.body->data());
        set_option(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

// Turns `request` into the one the redirect in `answer` asks for.
std::optional<FetchError> follow_redirect(Request& request, const AnswerReader& answer) {
    auto next = resolve_location(request.url, *answer.first_header("location"));
    if (auto* e = std::get_if<UrlError>(&next)) return FetchError{std::move(e->text)};
    if (answer.status() <= 303) {
        if (request.method != "GET" && request.method != "HEAD") request.method = "GET";
        request.body.reset();
    }
    request.url = std::move(std::get<ResolvedUrl>(next).url);
    request.redirected = true;
    return std::nullopt;
}

FetchResult final_answer(AnswerReader& answer, CURLcode rc, const char* errbuf) {
    const bool ok = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && answer.limit_reached());
    if (!ok) return FetchError{errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc))};
    if (answer.gzip_incomplete()) return FetchError{"error decoding response body: gzip stream ends early"};
    AnswerRecord record;
    record.status = static_cast<std::uint16_t>(answer.status());
    record.headers = answer.answer_headers();
    record.body_base64 = answer.take_body_base64();
    return record;
}

FetchResult exchange(Request request, const HeaderList& page_headers) {
    ensure_curl_global();
    const CallSettings settings = call_settings();
    const auto deadline = AnswerReader::Clock::now() + settings.deadline;
    Connection c;
    open_connection(c, settings);
    CURL* h = c.easy.get();
    for (int requests = 1;; ++requests) {
        const SlistPtr headers = request_headers(page_headers, request);
        set_option(h, CURLOPT_HTTPHEADER, headers.get());
        set_method_and_body(h, request);
        set_option(h, CURLOPT_URL, request.url.c_str());

        AnswerReader answer(h, request.method, settings.stall, deadline);
        answer.attach();
        // libcurl's own limit backs up the reader's watch, which it calls at
        // least once a second.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - AnswerReader::Clock::now());
        if (left.count() <= 0) return FetchError{std::string(kDeadlineText)};
        set_option(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count() + 2000));
        c.errbuf[0] = '\0';
        const CURLcode rc = curl_easy_perform(h);
        if (!answer.error().empty()) return FetchError{std::move(answer.error())};
        if (rc == CURLE_OPERATION_TIMEDOUT && AnswerReader::Clock::now() >= deadline)
            return FetchError{std::string(kDeadlineText)};
        if (!answer.follows_redirect()) return final_answer(answer, rc, c.errbuf);
        if (requests >= kRequestLimit) return FetchError{std::string(kTooManyRedirectsText)};
        if (auto error = follow_redirect(request, answer)) return std::move(*error);
    }
}

} // namespace

std::size_t answer_wrap_room(const HeaderList& headers) {
    std::size_t room = 64; // {"status":NNN,"headers":{ ... },"body":" ... "}
    for (const auto& [name, value] : headers) room += 2 * (name.size() + value.size()) + 6; // "name":"value",
    return room;
}

FetchResult fetch_blocking(std::string method, std::string url, std::optional<std::string> body,
                           std::optional<HeaderList> headers) {
    if (!is_http_token(method)) return FetchError{"invalid HTTP method: not a token"};
    const HeaderList page_headers = headers ? std::move(*headers) : HeaderList{};
    // The request line and headers must fit the transfer library's limits.
    if (request_head_bytes(method, url, page_headers) > kMaxRequestHeadBytes)
        return FetchError{std::string(kRequestTooLargeText)};
    if (auto error = check_page_headers(page_headers)) return std::move(*error);
    try {
        return exchange(Request{std::move(method), normalise_url_text(url), std::move(body)}, page_headers);
    } catch (const OptionRefused& e) {
        return FetchError{"the transfer library refused the request (option " + std::to_string(e.option) +
                          "): " + curl_easy_strerror(e.code)};
    }
}

} // namespace pv
