// fetch_blocking against a loopback HTTPS server whose authority only the
// test build of the transfer accepts.
#include "base64_stream.h"
#include "fetch_blocking.h"
#include "fetch_test_hooks.h"
#include "fetch_test_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

namespace pv {
namespace {

using testing::Connection;
using testing::ReceivedRequest;
using testing::TestPki;
using testing::TlsServer;
using testing::http_response;

// Built once on first use and shared by every test; its certificate list covers localhost and
// other.test.
const TestPki& trusted_pki() {
    static const TestPki pki = TestPki::make("Pintrel test authority", {"localhost", "other.test"});
    return pki;
}
// A second authority that SetUp never adds, so servers under it are strangers to the transfer.
const TestPki& untrusted_pki() {
    static const TestPki pki = TestPki::make("Unknown authority", {"localhost"});
    return pki;
}

// The host defaults to the loopback address; any other host needs a connect_to mapping to reach
// the server.
std::string base(const TlsServer& s, const std::string& host = "127.0.0.1") {
    return "https://" + host + ":" + std::to_string(s.port());
}

// Answers every request with 200 and a short body.
void answer_ok(const ReceivedRequest&, Connection& c) { c.send(http_response(200, {}, "ok")); }

// On error it records a non-fatal failure and returns an empty record, so the test goes on and its
// later checks fail visibly.
AnswerRecord answer_of(const FetchResult& r) {
    if (auto* e = std::get_if<FetchError>(&r)) {
        ADD_FAILURE() << "transfer failed: " << e->text;
        return {};
    }
    return std::get<AnswerRecord>(r);
}

// The mirror of answer_of: on success it returns an empty text along with the failure.
std::string error_of(const FetchResult& r) {
    if (auto* e = std::get_if<FetchError>(&r)) return e->text;
    ADD_FAILURE() << "transfer succeeded with status " << std::get<AnswerRecord>(r).status;
    return {};
}

// Exact, case-sensitive match; answer names are lower case, as ResponseHeaderMapRules shows, so
// callers pass lower-case names.
const std::string* find_header(const AnswerRecord& a, std::string_view name) {
    for (const auto& [n, v] : a.headers)
        if (n == name) return &v;
    return nullptr;
}

class FetchBlocking : public ::testing::Test {
protected:
    // Clearing the hooks first drops any timeout, deadline or connect_to left by another test; the
    // test authority is then added so the transfer accepts trusted_pki servers.
    void SetUp() override {
        fetch_test_hooks::reset();
        fetch_test_hooks::set_extra_ca_pem(trusted_pki().ca_pem);
    }
    // Cleared again so no hook outlives the test.
    void TearDown() override { fetch_test_hooks::reset(); }
};

// ------------------------------------------------------------------ base64

TEST(Base64, MatchesTheStandardVectors) {
    // Covers each input length modulo 3 with the padding that goes with it, the last two alphabet
    // characters and a zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
        {std::string("\0", 1), "AA=="},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << "input of " << in.size() << " bytes";
}

TEST(Base64, LongInputsOfEveryRemainderRoundTrip) {
    // Long enough for the vector path, with every tail length.
    std::string data(300, '\0');
    // A fixed-seed xorshift generator gives the same varied bytes on every run.
    std::uint32_t x = 2463534242u;
    for (char& c : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    // Every prefix from 0 to 300 bytes, so each length modulo 3 is met at many sizes.
    for (std::size_t n = 0; n <= data.size(); ++n) {
        const std::string text = base64_encode(std::string_view(data).substr(0, n));
        // Four characters per started group of three bytes: 4 bytes give (4+2)/3*4 = 8 characters.
        ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
        ASSERT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        ASSERT_EQ(testing::base64_decode(text), data.substr(0, n)) << n;
    }
}

// ---------------------------------------------------------- request headers

TEST_F(FetchBlocking, PageHeadersFollowTheSkipAddAndReplaceRules) {
    TlsServer server(trusted_pki(), answer_ok);
    // The page sends a Host header and two Content-Lengths that the client must replace, Accept
    // twice under different letter case, and empty and blank values.
    HeaderList headers = {
        {"Host", "evil.example"},     {"CONTENT-length", "999"}, {"content-Length", "7"},
        {"Accept", "a/b"},            {"accept", "c/d"},         {"X-Trace", "1"},
        {"x-other", "2"},             {"Empty", ""},             {"Blank", "  "},
        {"Content-Type", "text/plain"},
    };
    answer_of(fetch_blocking("POST", base(server) + "/h", std::string("hello"), headers));

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const ReceivedRequest& r = reqs[0];
    // Host and Content-Length are the client's own, each sent once: the real address with its
    // port, and 5 for "hello".
    EXPECT_EQ(r.count("host"), 1);
    EXPECT_EQ(*r.header("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(r.count("content-length"), 1);
    EXPECT_EQ(*r.header("content-length"), "5");
    // Both Accept lines go out, each with its own spelling and value, so page headers are not
    // merged by letter case.
    EXPECT_EQ(r.count("accept"), 2);
    std::multimap<std::string, std::string> sent(r.headers.begin(), r.headers.end());
    EXPECT_EQ(sent.count("Accept"), 1u);
    EXPECT_EQ(sent.count("accept"), 1u);
    EXPECT_EQ(sent.find("Accept")->second, "a/b");
    EXPECT_EQ(sent.find("accept")->second, "c/d");
    EXPECT_EQ(*r.header("x-trace"), "1");
    EXPECT_EQ(*r.header("x-other"), "2");
    // An empty value is still sent as a header; a blank one is sent too, but its value is not
    // checked here.
    ASSERT_NE(r.header("empty"), nullptr);
    EXPECT_EQ(*r.header("empty"), "");
    ASSERT_NE(r.header("blank"), nullptr);
    EXPECT_EQ(r.count("content-type"), 1);
    // Even for a POST with a body, the client adds no Expect header.
    EXPECT_EQ(r.header("expect"), nullptr);
    EXPECT_EQ(r.body, "hello");
}

TEST_F(FetchBlocking, ClientDefaultsGiveWayToPageHeaders) {
    struct Case {
        const char* name;
        HeaderList headers;
        const char* accept;          // expected Accept value
        const char* accept_encoding; // expected Accept-Encoding value, or null for none
        const char* user_agent;      // expected User-Agent value, or null for the client's own
    };
    const Case cases[] = {
        {"none given", {}, "*/*", "gzip", nullptr},
        {"accept-encoding given", {{"accept-encoding", "identity"}}, "*/*", "identity", nullptr},
        {"range given", {{"Range", "bytes=0-1"}}, "*/*", nullptr, nullptr},
        {"user-agent given", {{"User-Agent", "mine/1"}}, "*/*", "gzip", "mine/1"},
        {"accept given", {{"ACCEPT", "text/html"}}, "text/html", "gzip", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(trusted_pki(), answer_ok);
        answer_of(fetch_blocking("GET", base(server) + "/", std::nullopt, c.headers));
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        const ReceivedRequest& r = reqs[0];
        EXPECT_EQ(r.count("accept"), 1);
        EXPECT_EQ(*r.header("accept"), c.accept);
        if (c.accept_encoding) {
            EXPECT_EQ(r.count("accept-encoding"), 1);
            EXPECT_EQ(*r.header("accept-encoding"), c.accept_encoding);
        } else {
            EXPECT_EQ(r.header("accept-encoding"), nullptr);
        }
        EXPECT_EQ(r.count("user-agent"), 1);
        if (c.user_agent) {
            EXPECT_EQ(*r.header("user-agent"), c.user_agent);
        } else {
            EXPECT_FALSE(r.header("user-agent")->empty());
        }
        // A GET without a body carries no length, chunking, type or cookie header of the client's
        // own.
        EXPECT_EQ(r.header("content-length"), nullptr);
        EXPECT_EQ(r.header("transfer-encoding"), nullptr);
        EXPECT_EQ(r.header("content-type"), nullptr);
        EXPECT_EQ(r.header("cookie"), nullptr);
    }
}

TEST_F(FetchBlocking, UnfitHeadersAndMethodsFailBeforeAnyConnection) {
    struct Case {
        std::string method;
        HeaderList headers;
    };
    // Values with CR, LF, bytes over 0x7F or DEL; names with a space, with a colon, or empty;
    // methods with a space, with a line break, non-ASCII, or empty.
    const Case cases[] = {
        {"GET", {{"X-Bad", "a\r\nInjected: 1"}}},
        {"GET", {{"X-Bad", "line\nbreak"}}},
        {"GET", {{"X-Bad", "Gr\xC3\xBC\xC3\x9F" "e"}}},
        {"GET", {{"X-Bad", "del\x7F"}}},
        {"GET", {{"Bad Name", "v"}}},
        {"GET", {{"", "v"}}},
        {"GET", {{"Bad:Name", "v"}}},
        {"GE T", {}},
        {"", {}},
        {"GET /other HTTP/1.1\r\nX:", {}},
        {"G\xC3\x89T", {}},
    };
    // One server serves all cases, so its connection count can prove that none of them reached the
    // network.
    TlsServer server(trusted_pki(), answer_ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " / " + (c.headers.empty() ? "" : c.headers[0].first + ": " + c.headers[0].second));
        EXPECT_FALSE(error_of(fetch_blocking(c.method, base(server) + "/", std::nullopt, c.headers)).empty());
    }
    EXPECT_EQ(server.connections(), 0);

    // Skipped names are never looked at.
    answer_of(fetch_blocking("GET", base(server) + "/", std::nullopt, HeaderList{{"host", "bad\nvalue"}}));
}

TEST_F(FetchBlocking, OversizedRequestsFailWithATextNotAnEnd) {
    TlsServer server(trusted_pki(), answer_ok);
    const std::string root = base(server) + "/";
    // Nine million bytes.
    const std::string huge(9'000'000, 'a');
    struct Case {
        const char* what;
        std::string method, url;
        HeaderList headers;
    };
    // The last case's address is two bytes short of kMaxRequestHeadBytes, and the request line and
    // headers added around it push the head over.
    const Case cases[] = {
        {"9 MB address", "GET", root + huge, {}},
        {"9 MB method", std::string(9'000'000, 'P'), root, {}},
        {"2 MB header value", "GET", root, {{"X-Big", std::string(2'000'000, 'v')}}},
        {"many headers", "GET", root, HeaderList(3000, {"X-Many", std::string(200, 'v')})},
        {"just over the limit", "GET", root + std::string(kMaxRequestHeadBytes - root.size() - 2, 'b'), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case fails with exactly this text and, as checked below, without opening a
        // connection.
        EXPECT_EQ(error_of(fetch_blocking(c.method, c.url, std::nullopt, c.headers)), kRequestTooLargeText);
    }
    EXPECT_EQ(server.connections(), 0);

    // Large but within the limit: sent as it is.
    answer_of(fetch_blocking("GET", root, std::nullopt, HeaderList{{"X-Big", std::string(100'000, 'v')}}));
    // The last request the server saw is the one just made, and its header came through whole.
    const std::string* big = server.requests().back().header("x-big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size(), 100'000u);
}

TEST_F(FetchBlocking, MethodTextReachesTheRequestLineUnchanged) {
    TlsServer server(trusted_pki(), answer_ok);
    // The method is sent as written: lower-case "get" is not made upper case, and unusual tokens
    // pass.
    for (const char* m : {"PATCH", "get", "M-SEARCH", "PROPFIND"}) {
        answer_of(fetch_blocking(m, base(server) + "/", std::nullopt, std::nullopt));
        EXPECT_EQ(server.requests().back().method, m);
    }
}

// ------------------------------------------------------------------ bodies

TEST_F(FetchBlocking, BodiesAndLengths) {
    struct Case {
        const char* name;
        std::string method;
        std::optional<std::string> body;
        HeaderList headers;
        const char* length; // expected Content-Length, or null for none
        std::string received;
    };
    // An empty body differs from none: the first sends Content-Length 0, the second no length. A
    // GET may carry a body, and a charset in the type does not change the bytes. 3 << 20 is
    // 3145728 bytes.
    const Case cases[] = {
        {"POST with empty text", "POST", std::string(), {}, "0", ""},
        {"POST without body", "POST", std::nullopt, {}, nullptr, ""},
        {"GET with body", "GET", std::string("abc"), {}, "3", "abc"},
        {"DELETE without body", "DELETE", std::nullopt, {}, nullptr, ""},
        {"UTF-8 under a foreign charset", "PUT", std::string("\xC3\xBC"),
         {{"Content-Type", "text/plain; charset=ISO-8859-1"}}, "2", "\xC3\xBC"},
        {"large body", "POST", std::string(3 << 20, 'x'), {}, "3145728", std::string(3 << 20, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(trusted_pki(), answer_ok);
        answer_of(fetch_blocking(c.method, base(server) + "/b", c.body, c.headers));
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        const ReceivedRequest& r = reqs[0];
        EXPECT_EQ(r.method, c.method);
        if (c.length) {
            EXPECT_EQ(r.count("content-length"), 1);
            EXPECT_EQ(*r.header("content-length"), c.length);
        } else {
            EXPECT_EQ(r.header("content-length"), nullptr);
        }
        // Bodies always go with a fixed length, never chunked and never with an Expect wait, even
        // at 3 MiB.
        EXPECT_EQ(r.header("transfer-encoding"), nullptr);
        EXPECT_EQ(r.header("expect"), nullptr);
        EXPECT_EQ(r.body, c.received);
        if (c.headers.empty()) {
            EXPECT_EQ(r.header("content-type"), nullptr) << "no type of the client's own";
        }
        // Page headers reach the server unchanged.
        for (const auto& [n, v] : c.headers) EXPECT_EQ(*r.header(n), v);
    }
}

TEST_F(FetchBlocking, HeadReturnsAtOnceWithoutBody) {
    TlsServer server(trusted_pki(), [](const ReceivedRequest&, Connection& c) {
        // The server then neither sends nor closes, so the call can return only if it reads no
        // body after a HEAD.
        c.send("HTTP/1.1 200 X\r\nContent-Length: 10\r\n\r\n"); // a HEAD answer: length, no body
        c.stall();
    });
    AnswerRecord a = answer_of(fetch_blocking("HEAD", base(server) + "/", std::nullopt, std::nullopt));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body_base64, "");
    // The length the answer declared stays in the headers, though no body came.
    EXPECT_EQ(*find_header(a, "content-length"), "10");
}

// ----------------------------------------------------------------- answers

TEST_F(FetchBlocking, ErrorStatusesAreAnswers) {
    // Statuses of 400 and up are answers with their bodies, not transfer failures.
    for (int status : {404, 500}) {
        const std::string body = "{\"error\":\"status " + std::to_string(status) + "\"}";
        TlsServer server(trusted_pki(), [&](const ReceivedRequest&, Connection& c) {
            c.send(http_response(status, {"Content-Type: application/json"}, body));
        });
        AnswerRecord a = answer_of(fetch_blocking("GET", base(server) + "/api/x", std::nullopt, std::nullopt));
        EXPECT_EQ(a.status, status);
        EXPECT_EQ(testing::base64_decode(a.body_base64), body);
        EXPECT_EQ(*find_header(a, "content-type"), "application/json");
    }
}

TEST_F(FetchBlocking, ResponseHeaderMapRules) {
    TlsServer server(trusted_pki(), [](const ReceivedRequest&, Connection& c) {
        // Names that differ only in letter case count as one name.
        c.send(http_response(200,
                             {
                                 "Content-Type: text/plain",
                                 "X-File: Gr\xC3\xBC\xC3\x9F" "e.txt",  // non-ASCII
                                 "Set-Cookie: a=1",
                                 "set-cookie: b=2",
                                 "X-Padded: \t  inner  value \t",
                                 "X-Dup: \xFF",  // first value unfit: the name is left out
                                 "x-dup: fine",
                                 "X-Empty:",
                             },
                             "body"));
    });
    AnswerRecord a = answer_of(fetch_blocking("GET", base(server) + "/", std::nullopt, std::nullopt));
    // A map would hide a repeated name, so the sizes are compared first.
    std::map<std::string, std::string> got(a.headers.begin(), a.headers.end());
    EXPECT_EQ(got.size(), a.headers.size()) << "each name once";
    // Names are lower case, and the non-ASCII X-File is dropped. Of the two Set-Cookie lines, only
    // the first value is kept. Outer spaces and tabs are trimmed while inner ones stay, and an
    // empty value stays. X-Dup is gone though its second value is fine. Content-Length and
    // Connection come from http_response itself.
    const std::map<std::string, std::string> expected = {
        {"content-type", "text/plain"}, {"set-cookie", "a=1"}, {"x-padded", "inner  value"},
        {"x-empty", ""}, {"content-length", "4"}, {"connection", "close"},
    };
    EXPECT_EQ(got, expected);
}

TEST_F(FetchBlocking, MalformedAnswersFail) {
    // A line without a colon, a folded continuation line, a body shorter than its length before
    // the close, and a status line that is not HTTP.
    const char* answers[] = {
        "HTTP/1.1 200 X\r\nNo colon here\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 X\r\nX-Folded: a\r\n  continued\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 X\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly ten b",  // body too short
        "SMTP ready\r\n\r\n",
    };
    for (const char* raw : answers) {
        SCOPED_TRACE(raw);
        TlsServer server(trusted_pki(), [&](const ReceivedRequest&, Connection& c) { c.send(raw); });
        EXPECT_FALSE(error_of(fetch_blocking("GET", base(server) + "/", std::nullopt, std::nullopt)).empty());
    }
}

TEST_F(FetchBlocking, AddressIsSentInParsedForm) {
    TlsServer server(trusted_pki(), answer_ok);
    // Spaces and non-ASCII bytes are percent-encoded and the fragment is not sent. Dot segments
    // are resolved while an existing escape stays. An empty path becomes "/".
    const std::pair<std::string, std::string> cases[] = {
        {"/a b/\xC3\xBC?q=x y#fragment", "/a%20b/%C3%BC?q=x%20y"},
        {"/a/../b/./c?x=%2F", "/b/c?x=%2F"},
        {"", "/"},
    };
    for (const auto& [path, target] : cases) {
        answer_of(fetch_blocking("GET", base(server) + path, std::nullopt, std::nullopt));
        EXPECT_EQ(server.requests().back().target, target);
    }
    // An address that cannot be parsed fails rather than being sent.
    EXPECT_FALSE(error_of(fetch_blocking("GET", "not an address", std::nullopt, std::nullopt)).empty());
}

TEST_F(FetchBlocking, NoCookieIsKeptBetweenCalls) {
    TlsServer server(trusted_pki(), [](const ReceivedRequest&, Connection& c) {
        c.send(http_response(200, {"Set-Cookie: session=1; Path=/"}, "x"));
    });
    AnswerRecord a = answer_of(fetch_blocking("GET", base(server) + "/", std::nullopt, std::nullopt));
    EXPECT_EQ(*find_header(a, "set-cookie"), "session=1; Path=/");
    // The second call must not send back the cookie that the first answer set.
    answer_of(fetch_blocking("GET", base(server) + "/", std::nullopt, std::nullopt));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].header("cookie"), nullptr);
    // Two connections, so no connection is kept between calls either.
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(FetchBlocking, ParallelCallsKeepTheirOwnAnswers) {
    TlsServer server(trusted_pki(), [](const ReceivedRequest& r, Connection& c) {
        c.send(http_response(200, {}, "answer for " + r.target));
    });
    // std::launch::async runs each call on its own thread, so the eight transfers overlap.
    std::vector<std::future<FetchResult>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [&, i] {
            return fetch_blocking("GET", base(server) + "/n" + std::to_string(i), std::nullopt, std::nullopt);
        }));
    // Each answer names its own target, so no call gets another call's body.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(testing::base64_decode(answer_of(calls[i].get()).body_base64), "answer for /n" + std::to_string(i));
}

// --------------------------------------------------------------- redirects

TEST_F(FetchBlocking, RedirectToAnotherHostBecomesGetWithoutCredentials) {
    // Made without a handler, so the handler set next can use the server's own port, known only
    // after construction.
    TlsServer server(trusted_pki(), nullptr);
    const std::string other = base(server, "other.test");
    server.set_handler([&](const ReceivedRequest& r, Connection& c) {
        if (r.target == "/start")
            c.send(http_response(302, {"Location: " + other + "/final"}, "moved"));
        else
            c.send(http_response(200, {}, "final " + r.method));
    });
    // Sends other.test at this port to the loopback address at the same port, so a second host
    // name reaches the same server; the trusted certificate covers other.test.
    fetch_test_hooks::set_connect_to({"other.test:" + std::to_string(server.port()) + ":127.0.0.1:" +
                                      std::to_string(server.port())});
    // Cookie and Authorization carry credentials, while X-Keep is an ordinary header.
    HeaderList headers = {{"Cookie", "c=1"}, {"authorization", "Bearer t"}, {"X-Keep", "k"}};
    AnswerRecord a = answer_of(fetch_blocking("POST", base(server) + "/start", std::string("data"), headers));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(testing::base64_decode(a.body_base64), "final GET");

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The first request keeps its method, body and credentials.
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(*reqs[0].header("cookie"), "c=1");
    EXPECT_EQ(*reqs[0].header("authorization"), "Bearer t");
    // After the 302 to another host, the request is a GET without body or length, and Host names
    // the new host. The credentials are dropped, while other page headers stay.
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_EQ(*reqs[1].header("host"), "other.test:" + std::to_string(server.port()));
    EXPECT_EQ(reqs[1].header("cookie"), nullptr);
    EXPECT_EQ(reqs[1].header("authorization"), nullptr);
    EXPECT_EQ(reqs[1].header("content-length"), nullptr);
    EXPECT_EQ(reqs[1].body, "");
    EXPECT_EQ(*reqs[1].header("x-keep"), "k");
}

TEST_F(FetchBlocking, RedirectMethodRules) {
    struct Case {
        int status;
        std::string method;
        std::optional<std::string> body;
        bool followed;
        std::string next_method; // when followed
        std::string next_body;
    };
    // 301, 302 and 303 turn every method but HEAD into a bodiless GET. 307 and 308 keep method and
    // body for GET, HEAD, OPTIONS and TRACE. For POST, DELETE and PATCH they are not followed, and
    // the redirect answer itself is returned.
    const Case cases[] = {
        {301, "POST", "b", true, "GET", ""},
        {302, "PUT", "b", true, "GET", ""},
        {303, "POST", "b", true, "GET", ""},
        {303, "DELETE", std::nullopt, true, "GET", ""},
        {301, "GET", std::nullopt, true, "GET", ""},
        {302, "HEAD", std::nullopt, true, "HEAD", ""},
        {307, "GET", std::nullopt, true, "GET", ""},
        {308, "HEAD", std::nullopt, true, "HEAD", ""},
        {307, "OPTIONS", "b", true, "OPTIONS", "b"},
        {308, "TRACE", std::nullopt, true, "TRACE", ""},
        {307, "POST", "b", false, "", ""},
        {308, "DELETE", std::nullopt, false, "", ""},
        {308, "PATCH", "b", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        TlsServer server(trusted_pki(), [&](const ReceivedRequest& r, Connection& conn) {
            const bool head = r.method == "HEAD";
            // The Location is relative: ../done from /r resolves to /done, and the query is kept.
            if (r.target == "/r")
                conn.send(http_response(c.status, {"Location: ../done?from=r"}, head ? "" : "redirect body"));
            else
                conn.send(http_response(200, {}, head ? "" : "done"));
        });
        AnswerRecord a = answer_of(fetch_blocking(c.method, base(server) + "/r", c.body, std::nullopt));
        auto reqs = server.requests();
        if (c.followed) {
            EXPECT_EQ(a.status, 200);
            ASSERT_EQ(reqs.size(), 2u);
            EXPECT_EQ(reqs[1].target, "/done?from=r");
            EXPECT_EQ(reqs[1].method, c.next_method);
            EXPECT_EQ(reqs[1].body, c.next_body);
        } else {
            EXPECT_EQ(a.status, c.status);
            EXPECT_EQ(testing::base64_decode(a.body_base64), "redirect body");
            EXPECT_EQ(reqs.size(), 1u);
        }
    }
}

TEST_F(FetchBlocking, AtMostFourRedirectsAreFollowed) {
    for (int final_hop : {4, 5}) {
        SCOPED_TRACE(final_hop);
        TlsServer server(trusted_pki(), [&](const ReceivedRequest& r, Connection& c) {
            // Skips "/hop/" to read the hop number.
            int hop = std::stoi(r.target.substr(5));
            if (hop < final_hop)
                c.send(http_response(302, {"Location: /hop/" + std::to_string(hop + 1)}, ""));
            else
                c.send(http_response(200, {}, "arrived"));
        });
        // Starting at hop 0, a final hop of 4 needs four redirects and arrives; a final hop of 5
        // needs a fifth, which is refused with the redirect text.
        FetchResult r = fetch_blocking("GET", base(server) + "/hop/0", std::nullopt, std::nullopt);
        if (final_hop == 4) {
            EXPECT_EQ(testing::base64_decode(answer_of(r).body_base64), "arrived");
        } else {
            EXPECT_EQ(error_of(r), kTooManyRedirectsText);
        }
        // Five requests either way: the redirect that is not followed still comes from a request
        // of its own.
        EXPECT_EQ(server.requests().size(), 5u);
    }
}

TEST_F(FetchBlocking, RedirectEdges) {
    // A plain HTTP server as a redirect target, to show that an https address may redirect to
    // http.
    TlsServer plain(trusted_pki(), [](const ReceivedRequest& r, Connection& c) {
        c.send(http_response(200, {}, "plain " + r.target));
    }, TlsServer::Mode::kPlainHttp);
    struct Case {
        const char* name;
        std::string answer_headers; // of the first answer (status 3xx)
        int status;
        bool ok;
        int final_status;
    };
    const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/p";
    // A 3xx without Location, or a 300, is returned as the final answer, and a redirect to http is
    // followed. File and ftp targets, or a Location that does not parse, fail the call.
    const Case cases[] = {
        {"302 without Location is final", "", 302, true, 302},
        {"300 with Location is final", "Location: /x", 300, true, 300},
        {"plain http target is followed", "Location: " + plain_url, 302, true, 200},
        {"file target is refused", "Location: file:///etc/passwd", 302, false, 0},
        {"ftp target is refused", "Location: ftp://127.0.0.1/x", 301, false, 0},
        {"unparsable Location", "Location: https://[zz/", 302, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(trusted_pki(), [&](const ReceivedRequest&, Connection& conn) {
            std::vector<std::string> lines;
            // An empty entry means the answer has no Location line at all.
            if (!c.answer_headers.empty()) lines.push_back(c.answer_headers);
            conn.send(http_response(c.status, lines, "first"));
        });
        FetchResult r = fetch_blocking("GET", base(server) + "/", std::nullopt, std::nullopt);
        if (c.ok)
            EXPECT_EQ(answer_of(r).status, c.final_status);
        else
            EXPECT_FALSE(error_of(r).empty());
    }
}

// -------------------------------------------------------------------- gzip

TEST_F(FetchBlocking, GzipAnswers) {
    const std::string text = std::string(5000, 'a') + "end";
    const std::string packed = testing::gzip_bytes(text);
    struct Case {
        const char* encoding;
        std::string wire;
        bool decoded;
        bool ok;
    };
    // packed is gzip data in every case, so when labelled deflate it must come through as the wire
    // bytes.
    const Case cases[] = {
        {"gzip", packed, true, true},
        {"x-gzip", packed, true, true},
        {"deflate", packed, false, true},  // only gzip is decoded; the rest passes as is
        {"gzip", packed.substr(0, packed.size() / 2), true, false},              // stream ends early
        {"gzip", "this is not gzip at all, not even close", true, false},       // damaged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(c.wire.size()));
        TlsServer server(trusted_pki(), [&](const ReceivedRequest&, Connection& conn) {
            conn.send(http_response(200, {std::string("Content-Encoding: ") + c.encoding, "X-Kept: 1"}, c.wire));
        });
        FetchResult r = fetch_blocking("GET", base(server) + "/", std::nullopt, std::nullopt);
        if (!c.ok) {
            EXPECT_FALSE(error_of(r).empty());
            continue;
        }
        AnswerRecord a = answer_of(r);
        EXPECT_EQ(*find_header(a, "x-kept"), "1");
        // When decoded, the body is the original text, and the encoding and length headers are
        // removed because they described the packed form.
        if (c.decoded) {
            EXPECT_EQ(testing::base64_decode(a.body_base64), text);
            EXPECT_EQ(find_header(a, "content-encoding"), nullptr);
            EXPECT_EQ(find_header(a, "content-length"), nullptr);
        } else {
            // Left undecoded, the body and headers stay as the server sent them.
            EXPECT_EQ(testing::base64_decode(a.body_base64), c.wire);
            EXPECT_EQ(*find_header(a, "content-encoding"), c.encoding);
            EXPECT_EQ(*find_header(a, "content-length"), std::to_string(c.wire.size()));
        }
    }
}

// --------------------------------------------------------------- body limit

TEST_F(FetchBlocking, BodyBeyondSixtyFourMebibytesIsCutWithoutError) {
    // One byte over the limit, filled with varied bytes so that a cut in the wrong place would
    // change the content checked below.
    std::string big(kMaxBodyBytes + 1, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    // A long run of zeros packs small, so only the decoded size can exceed the limit.
    const std::string packed_zeros = testing::gzip_bytes(std::string(kMaxBodyBytes + 1, '\0'));
    struct Case {
        const char* name;
        std::string_view wire;
        const char* encoding;
    };
    const Case cases[] = {
        {"plain", big, nullptr},
        {"gzip counts decoded bytes", packed_zeros, "gzip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(trusted_pki(), [&](const ReceivedRequest&, Connection& conn) {
            std::vector<std::string> lines;
            if (c.encoding) lines.push_back(std::string("Content-Encoding: ") + c.encoding);
            conn.send(http_response(200, lines, c.wire));
        });
        AnswerRecord a = answer_of(fetch_blocking("GET", base(server) + "/big", std::nullopt, std::nullopt));
        // The body is cut to exactly kMaxBodyBytes, whose base64 takes (kMaxBodyBytes+2)/3*4
        // characters, and the answer is still a success.
        EXPECT_EQ(a.body_base64.size(), (kMaxBodyBytes + 2) / 3 * 4);
        const std::string body = testing::base64_decode(a.body_base64);
        ASSERT_EQ(body.size(), kMaxBodyBytes);
        if (c.encoding)
            EXPECT_EQ(body.find_first_not_of('\0'), std::string::npos);
        else
            EXPECT_TRUE(std::string_view(big).substr(0, kMaxBodyBytes) == body);
    }
}

// ---------------------------------------------------- stalls and failures

TEST_F(FetchBlocking, SilentServerFailsWithTheStallText) {
    // The stall time is the longest silence allowed while waiting for bytes.
    fetch_test_hooks::set_stall_timeout(std::chrono::milliseconds(800));
    using Act = std::function<void(Connection&)>;
    // Silence before any answer, after the headers, or in the middle of the body all give the same
    // text.
    const std::pair<const char*, Act> cases[] = {
        {"nothing after the request", [](Connection& c) { c.stall(); }},
        {"headers then nothing", [](Connection& c) {
             c.send("HTTP/1.1 200 X\r\nContent-Length: 10\r\n\r\n");
             c.stall();
         }},
        {"half the body then nothing", [](Connection& c) {
             c.send("HTTP/1.1 200 X\r\nContent-Length: 10\r\n\r\nhalf ");
             c.stall();
         }},
    };
    for (const auto& [name, act] : cases) {
        SCOPED_TRACE(name);
        TlsServer server(trusted_pki(), [&](const ReceivedRequest&, Connection& c) { act(c); });
        EXPECT_EQ(error_of(fetch_blocking("GET", base(server) + "/", std::nullopt, std::nullopt)), kStallText);
    }
}

TEST_F(FetchBlocking, SlowButSteadyServerIsNotCut) {
    // Each pause is shorter than the stall limit, their sum is longer.
    fetch_test_hooks::set_stall_timeout(std::chrono::milliseconds(1000));
    // Each piece comes 400 ms after the last, within the 1000 ms stall limit, though the whole
    // body takes 2000 ms.
    TlsServer server(trusted_pki(), [](const ReceivedRequest&, Connection& c) {
        c.send("HTTP/1.1 200 X\r\nContent-Length: 5\r\n\r\n");
        for (const char* piece : {"a", "b", "c", "d", "e"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            c.send(piece);
        }
    });
    AnswerRecord a = answer_of(fetch_blocking("GET", base(server) + "/", std::nullopt, std::nullopt));
    EXPECT_EQ(testing::base64_decode(a.body_base64), "abcde");
}

TEST_F(FetchBlocking, TricklingServerRunsIntoTheDeadline) {
    // A byte now and then keeps the stall watch content; the deadline ends it.
    fetch_test_hooks::set_stall_timeout(std::chrono::milliseconds(5000));
    // The deadline bounds the whole call, whatever the pauses.
    fetch_test_hooks::set_deadline(std::chrono::milliseconds(800));
    // Sends one byte every 40 ms, and stops once a send fails after the client has given up.
    auto trickle = [](Connection& c, std::string_view bytes) {
        for (char b : bytes) {
            if (!c.send(std::string_view(&b, 1))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    };
    using Act = std::function<void(Connection&)>;
    // At 40 ms a byte, either case would take over 400 seconds, yet no silence reaches the 5000 ms
    // stall limit, so only the 800 ms deadline can end it.
    const std::pair<const char*, Act> cases[] = {
        {"head a byte at a time", [&](Connection& c) {
             trickle(c, "HTTP/1.1 200 X\r\nX-Slow: " + std::string(10000, 's') + "\r\n\r\n");
         }},
        {"body a byte at a time", [&](Connection& c) {
             c.send("HTTP/1.1 200 X\r\nContent-Length: 10000\r\n\r\n");
             trickle(c, std::string(10000, 'b'));
         }},
    };
    for (const auto& [name, act] : cases) {
        SCOPED_TRACE(name);
        TlsServer server(trusted_pki(), [&](const ReceivedRequest&, Connection& c) { act(c); });
        EXPECT_EQ(error_of(fetch_blocking("GET", base(server) + "/", std::nullopt, std::nullopt)), kDeadlineText);
    }
}

TEST_F(FetchBlocking, ServerThatNeverCompletesTheHandshakeHitsTheConnectionTimeout) {
    fetch_test_hooks::set_connect_timeout(std::chrono::milliseconds(500));
    // A TCP listener that accepts connections but never starts TLS.
    TlsServer server(trusted_pki(), nullptr, TlsServer::Mode::kSilentTcp);
    std::string text = error_of(fetch_blocking("GET", base(server) + "/", std::nullopt, std::nullopt));
    EXPECT_FALSE(text.empty());
    // The connection timeout gives its own error, not the stall text.
    EXPECT_NE(text, kStallText);
}

TEST_F(FetchBlocking, RefusedConnectionFails) {
    // A port with nothing listening, so the connection is refused.
    const std::string url = "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";
    EXPECT_FALSE(error_of(fetch_blocking("GET", url, std::nullopt, std::nullopt)).empty());
}

TEST_F(FetchBlocking, ProxySettingsOfTheEnvironmentAreIgnored) {
    TlsServer server(trusted_pki(), answer_ok);
    // A proxy at a closed port: if the transfer used any of these variables, the call would fail.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    const char* vars[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
    for (const char* v : vars) setenv(v, proxy.c_str(), 1);
    FetchResult r = fetch_blocking("GET", base(server) + "/", std::nullopt, std::nullopt);
    // The variables are cleared right after the call, before the result is checked, so later tests
    // do not see them.
    for (const char* v : vars) unsetenv(v);
    EXPECT_EQ(answer_of(r).status, 200);
}

TEST_F(FetchBlocking, CertificatesOutsideTheTrustedSetAreRefused) {
    // A server whose authority is unknown, even when the environment points
    // OpenSSL's default store at that authority.
    TlsServer stranger(untrusted_pki(), answer_ok);
    // The folder is named by the process id, so concurrent runs do not share it.
    const auto dir = std::filesystem::temp_directory_path() / ("pv-fetch-ca-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto ca_file = dir / "ca.pem";
    std::ofstream(ca_file) << untrusted_pki().ca_pem;
    // Points the usual certificate-store variables at the unknown authority.
    setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    setenv("SSL_CERT_DIR", dir.c_str(), 1);
    setenv("CURL_CA_BUNDLE", ca_file.c_str(), 1);
    FetchResult unknown = fetch_blocking("GET", base(stranger) + "/", std::nullopt, std::nullopt);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    unsetenv("CURL_CA_BUNDLE");
    std::filesystem::remove_all(dir);
    EXPECT_FALSE(error_of(unknown).empty());
    // No request arrived, so the refusal came during the TLS handshake.
    EXPECT_EQ(stranger.requests().size(), 0u);

    // The trusted server under a name its certificate does not carry.
    TlsServer server(trusted_pki(), answer_ok);
    const std::string port = std::to_string(server.port());
    // Maps a name outside the certificate to the trusted server, so only the name check can fail.
    fetch_test_hooks::set_connect_to({"not-in-cert.test:" + port + ":127.0.0.1:" + port});
    EXPECT_FALSE(error_of(fetch_blocking("GET", base(server, "not-in-cert.test") + "/", std::nullopt, std::nullopt)).empty());

    // Without the test authority (as shipped) the test server is a stranger too.
    fetch_test_hooks::reset();
    // After reset the test authority is gone, so even the trusted server is refused and no request
    // reaches it.
    EXPECT_FALSE(error_of(fetch_blocking("GET", base(server) + "/", std::nullopt, std::nullopt)).empty());
    EXPECT_EQ(server.requests().size(), 0u);
}

} // namespace
} // namespace pv
