// The bh_fetch command: dispatch, argument reading, the portal prefix rule,
// the FetchResponse text and the transfer queue, with the portal host mapped
// to a loopback server.
#include "bh_fetch.h"
#include "fetch_test_hooks.h"
#include "fetch_test_server.h"
#include "transfer_queue.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace pv {
namespace {

using testing::Connection;
using testing::ReceivedRequest;
using testing::TestPki;
using testing::TlsServer;
using testing::http_response;
using shell::Json;

// Records the answer of one page call. The answer counts as handed over as
// soon as it is recorded.
class RecordingReply : public shell::Reply {
public:
    // Both outcomes go through answer, which keeps only the first; the Handover argument is
    // ignored.
    void resolve_json(std::string json_text, shell::Handover = {}) override { answer(true, std::move(json_text)); }
    void reject(std::string message) override { answer(false, std::move(message)); }
    // Reads true until page_gone; the queue consults it to decide whether a waiting call still
    // needs its transfer.
    bool wanted() const override { return wanted_; }
    // The calling page goes away.
    void page_gone() { wanted_ = false; }

    // Blocks until the call has been answered (the test run's own time limit
    // ends a call that never is).
    std::pair<bool, std::string> wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return answers_ > 0; });
        return {resolved_, text_};
    }
    int answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    void answer(bool resolved, std::string text) {
        {
            std::lock_guard lock(mutex_);
            // Every answer raises the count, but only the first sets the outcome and text, so a
            // second answer shows up as answers() == 2 without overwriting the first.
            if (answers_++ == 0) {
                resolved_ = resolved;
                text_ = std::move(text);
            }
        }
        // Notified after the count has changed and the lock is released, so wait's predicate sees
        // the new count.
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    int answers_ = 0;
    bool resolved_ = false;
    std::string text_;
    // Atomic because the test thread flips it while the fetch side may read it from another
    // thread.
    std::atomic<bool> wanted_{true};
};

std::string portal_host() { return std::string(PORTAL_ROOT.substr(8, PORTAL_ROOT.size() - 9)); }

const TestPki& portal_pki() {
    // Made once per test process: an authority and a certificate for the portal host, whose CA PEM
    // the tests hand to the fetch hooks.
    static const TestPki pki = TestPki::make("Pintrel test authority", {portal_host()});
    return pki;
}

// Every test call looks as if it came from the window "main" of the program's own origin.
shell::Invocation invocation(std::string command, Json args, std::shared_ptr<RecordingReply> reply) {
    shell::Invocation inv;
    inv.command = std::move(command);
    inv.args = std::move(args);
    inv.window_label = "main";
    inv.origin = "app://localhost";
    inv.reply = std::move(reply);
    return inv;
}

// Starts one bh_fetch call; its answer arrives on `reply`.
std::shared_ptr<RecordingReply> start(Json args) {
    auto reply = std::make_shared<RecordingReply>();
    bh_fetch(invocation("bh_fetch", std::move(args), reply));
    return reply;
}

// Runs one bh_fetch call to its answer and returns (resolved, text).
std::pair<bool, std::string> call(Json args) {
    auto reply = start(std::move(args));
    auto answer = reply->wait();
    // Exactly one answer per call; a second answer would show here even though wait returned the
    // first.
    EXPECT_EQ(reply->answers(), 1);
    return answer;
}

// ------------------------------------------------------------- dispatcher

TEST(BhFetchDispatch, OnlyTheExactNameIsTaken) {
    // Changed case, a trailing space or newline, a missing letter and the empty name are all
    // refused, and a refused call is never answered.
    for (const char* name : {"BH_FETCH", "bh_fetch ", "bh_fetc", "", "Bh_fetch", "bh_fetch\n"}) {
        auto reply = std::make_shared<RecordingReply>();
        shell::Invocation inv = invocation(name, Json::object(), reply);
        EXPECT_FALSE(dispatch_app_command(inv)) << "'" << name << "'";
        EXPECT_EQ(reply->answers(), 0);
    }
}

TEST(BhFetchDispatch, TakenCallIsAnsweredOnce) {
    auto reply = std::make_shared<RecordingReply>();
    // A url of 5 fails argument reading, so this call answers without needing any server.
    shell::Invocation inv = invocation("bh_fetch", Json{{"url", 5}}, reply);
    EXPECT_TRUE(dispatch_app_command(inv));
    // A taken call moves the invocation, reply included, into its task, leaving the caller's reply
    // pointer null.
    EXPECT_EQ(inv.reply, nullptr) << "the invocation moved into the task";
    auto [resolved, text] = reply->wait();
    EXPECT_FALSE(resolved);
    EXPECT_EQ(text, shell::invalid_argument_text("bh_fetch", "url", "expected a string"));
    EXPECT_EQ(reply->answers(), 1);
}

// --------------------------------------------------------- argument reader

TEST(BhFetchArguments, FirstFailingKeyIsNamed) {
    const Json url = "https://x/";
    // Keys are checked in the order url, method, body, headers, and the first bad one is named: a
    // bad body and bad headers together name body. Arguments that are not an object name url.
    const std::pair<Json, const char*> cases[] = {
        {Json::object(), "url"},
        {Json{{"url", 5}, {"method", "GET"}}, "url"},
        {Json{{"url", nullptr}, {"method", "GET"}}, "url"},
        {Json{{"method", 7}}, "url"},
        {Json{{"url", url}}, "method"},
        {Json{{"url", url}, {"method", true}}, "method"},
        {Json{{"url", url}, {"method", "GET"}, {"body", 1}}, "body"},
        {Json{{"url", url}, {"method", "GET"}, {"body", Json::array()}}, "body"},
        {Json{{"url", url}, {"method", "GET"}, {"headers", Json::array({"a", "b"})}}, "headers"},
        {Json{{"url", url}, {"method", "GET"}, {"headers", "a: b"}}, "headers"},
        {Json{{"url", url}, {"method", "GET"}, {"headers", {{"a", 1}}}}, "headers"},
        {Json{{"url", url}, {"method", "GET"}, {"body", 1}, {"headers", 2}}, "body"},
        {Json::array({url, "GET"}), "url"},
        {Json("url"), "url"},
        {Json::binary({1, 2, 3}), "url"},
        {Json(), "url"},
    };
    for (const auto& [args, key] : cases) {
        auto read = read_fetch_request(args);
        ASSERT_TRUE(std::holds_alternative<ArgumentError>(read)) << args.dump();
        EXPECT_EQ(std::get<ArgumentError>(read).key, key) << args.dump();
    }
}

TEST(BhFetchArguments, OptionalValues) {
    const Json url = "https://x/";
    struct Case {
        Json args;
        std::optional<std::string> body;
        std::optional<HeaderList> headers;
    };
    // Null reads as absent, while an empty string and an empty object count as present values;
    // unknown keys such as "extra" are ignored, and UTF-8 bytes pass unchanged.
    const Case cases[] = {
        {Json{{"url", url}, {"method", "GET"}}, std::nullopt, std::nullopt},
        {Json{{"url", url}, {"method", "GET"}, {"body", nullptr}, {"headers", nullptr}}, std::nullopt, std::nullopt},
        {Json{{"url", url}, {"method", "GET"}, {"body", ""}, {"headers", Json::object()}}, std::string(), HeaderList{}},
        {Json{{"url", url}, {"method", "POST"}, {"body", "\xC3\xBC"}, {"headers", {{"A", "1"}}}, {"extra", 5}},
         std::string("\xC3\xBC"), HeaderList{{"A", "1"}}},
    };
    for (const auto& c : cases) {
        auto read = read_fetch_request(c.args);
        ASSERT_TRUE(std::holds_alternative<FetchRequest>(read)) << c.args.dump();
        const FetchRequest& r = std::get<FetchRequest>(read);
        EXPECT_EQ(r.url, "https://x/");
        EXPECT_EQ(r.method, c.args["method"].get<std::string>());
        EXPECT_EQ(r.body, c.body) << c.args.dump();
        EXPECT_EQ(r.headers, c.headers) << c.args.dump();
    }
}

// -------------------------------------------------------------- prefix rule

TEST(BhFetchPrefix, OnlyTheExactRootPasses) {
    const std::string root(PORTAL_ROOT);
    // The cut below relies on this length: the first 45 characters are the root without its final
    // slash.
    ASSERT_EQ(root.size(), 46u);
    const std::string host = portal_host();
    std::string upper = host;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Only a byte-exact start with the root passes: not http, an upper-case host, an explicit
    // :443, a longer host, the host before an "@", or a leading space.
    const std::pair<std::string, bool> cases[] = {
        {root, true},
        {root + "api/venly?x=1#f", true},
        {root.substr(0, 45), false},
        {"http://" + host + "/", false},
        {"https://" + upper + "/", false},
        {"https://" + host + ":443/", false},
        {"https://" + host + ".evil.example/", false},
        {"https://" + host + "@evil.example/", false},
        {" " + root, false},
        {"", false},
    };
    for (const auto& [url, passes] : cases) EXPECT_EQ(passes_portal_prefix(url), passes) << url;
}

TEST(BhFetchPrefix, RefusedAddressesAreNotAllowedAndNeverConnect) {
    // A server that answers 200 to anything, so every refusal seen comes from bh_fetch itself.
    TlsServer server(portal_pki(), [](const ReceivedRequest&, Connection& c) { c.send(http_response(200, {}, "")); });
    const std::string port = std::to_string(server.port());
    fetch_test_hooks::reset();
    fetch_test_hooks::set_extra_ca_pem(portal_pki().ca_pem);
    // With every address mapped to the test server, any connection would show in the count, so a
    // count of zero proves each refusal came before a transfer.
    fetch_test_hooks::set_connect_to({"::127.0.0.1:" + port}); // every host and port to the test server
    const std::string host = portal_host();
    for (const std::string& url : {std::string(PORTAL_ROOT.substr(0, 45)), "http://" + host + "/",
                                  "https://" + host + ":443/", "https://127.0.0.1:" + port + "/"}) {
        auto [resolved, text] = call(Json{{"url", url}, {"method", "GET"}});
        EXPECT_FALSE(resolved);
        EXPECT_EQ(text, kNotAllowedText) << url;
    }
    EXPECT_EQ(server.connections(), 0);
    fetch_test_hooks::reset();
}

// ------------------------------------------------------- FetchResponse text

TEST(BhFetchResponse, KeysInOrderWithJsonEscapes) {
    AnswerRecord r;
    r.status = 404;
    r.headers = {{"content-type", "text/plain"}, {"x-q", "say \"hi\" \\ there"}};
    r.body_base64 = "QQ==";
    // Keys come in the order status, headers, body; quotes and backslashes in header values get
    // JSON escapes.
    EXPECT_EQ(write_fetch_response(r),
              R"({"status":404,"headers":{"content-type":"text/plain","x-q":"say \"hi\" \\ there"},"body":"QQ=="})");
    EXPECT_EQ(write_fetch_response(AnswerRecord{200, {}, ""}), R"({"status":200,"headers":{},"body":""})");
    // The same text whether the body brings spare room (written in place) or not.
    AnswerRecord roomy = r;
    // Spare capacity lets the writer build the text inside the body's own buffer, and the result
    // must equal the text built without it.
    roomy.body_base64.reserve(4096);
    EXPECT_EQ(write_fetch_response(roomy), write_fetch_response(r));
}

// ------------------------------------------------ through the mapped portal

class BhFetchPortal : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<TlsServer>(portal_pki(), [this](const ReceivedRequest& r, Connection& c) {
            if (r.target == "/api/missing")
                c.send(http_response(404, {"Content-Type: application/json"}, R"({"error":"not found"})"));
            else if (r.target == "/api/fail")
                c.send(http_response(500, {}, "boom"));
            else if (r.target == "/api/one")
                c.send(http_response(200, {}, "A"));
            else
                c.send(http_response(200, {}, ""));
        });
        fetch_test_hooks::reset();
        fetch_test_hooks::set_extra_ca_pem(portal_pki().ca_pem);
        // Entries take the form host:port:address:port, so the portal host on port 443 goes to the
        // loopback server's port.
        fetch_test_hooks::set_connect_to({portal_host() + ":443:127.0.0.1:" + std::to_string(server_->port())});
    }
    void TearDown() override { fetch_test_hooks::reset(); }
    std::unique_ptr<TlsServer> server_;
};

TEST_F(BhFetchPortal, AnswersOfEveryStatusResolve) {
    const std::string root(PORTAL_ROOT);
    struct Case {
        const char* path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"api/missing", 404, R"({"error":"not found"})"},
        {"api/fail", 500, "boom"},
        {"api/one", 200, "A"},
        {"api/empty", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto [resolved, text] = call(Json{{"url", root + c.path}, {"method", "GET"}});
        // Statuses 404 and 500 resolve as well; rejection is left for failures of the call itself.
        ASSERT_TRUE(resolved) << text;
        // Key order is part of the contract.
        EXPECT_EQ(text.rfind("{\"status\":" + std::to_string(c.status) + ",\"headers\":{", 0), 0u) << text;
        Json j = Json::parse(text);
        EXPECT_EQ(j["status"], c.status);
        EXPECT_EQ(testing::base64_decode(j["body"].get<std::string>()), c.body);
        // The extra 10 counts the 8 characters of "body":" and the 2 of "}; for a body of QQ== the
        // last 14 characters are compared.
        EXPECT_EQ(text.substr(text.size() - j["body"].get<std::string>().size() - 10),
                  "\"body\":\"" + j["body"].get<std::string>() + "\"}");
        // The server's Content-Length comes back under a lower-case key, "0" for the empty body.
        EXPECT_EQ(j["headers"]["content-length"], std::to_string(c.body.size()));
    }
    auto [resolved, text] = call(Json{{"url", root + "api/one"}, {"method", "GET"}});
    EXPECT_TRUE(resolved);
    // The body "A" encodes to QQ== in base64.
    EXPECT_EQ(Json::parse(text)["body"], "QQ==");
}

TEST_F(BhFetchPortal, RequestValuesReachThePortal) {
    const std::string root(PORTAL_ROOT);
    auto [resolved, text] = call(Json{{"url", root + "api/echo?q=1"},
                                      {"method", "POST"},
                                      {"body", "{\"a\":1}"},
                                      {"headers", {{"Content-Type", "application/json"}, {"X-Req", "7"}}}});
    ASSERT_TRUE(resolved) << text;
    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/api/echo?q=1");
    // The Host header names the portal, not the loopback address, so the mapping changes only
    // where the connection goes.
    EXPECT_EQ(*reqs[0].header("host"), portal_host());
    EXPECT_EQ(*reqs[0].header("content-type"), "application/json");
    EXPECT_EQ(*reqs[0].header("x-req"), "7");
    EXPECT_EQ(reqs[0].body, "{\"a\":1}");
}

TEST_F(BhFetchPortal, FailuresRejectWithTheirOwnText) {
    const std::string root(PORTAL_ROOT);
    // Argument errors carry the shell's wording and never connect.
    auto [r1, t1] = call(Json{{"url", root}, {"method", "GET"}, {"headers", Json::array()}});
    EXPECT_FALSE(r1);
    EXPECT_EQ(t1, shell::invalid_argument_text("bh_fetch", "headers", "expected an object or null"));
    EXPECT_EQ(server_->connections(), 0);

    // Transfer failures pass through unchanged.
    Json bad_header = {{"url", root}, {"method", "GET"}, {"headers", {{"X-Bad", "a\nb"}}}};
    // A newline in a header value fails the transfer itself, and the direct fetch supplies the
    // exact text the call must reject with.
    auto direct = fetch_blocking("GET", root, std::nullopt, HeaderList{{"X-Bad", "a\nb"}});
    ASSERT_TRUE(std::holds_alternative<FetchError>(direct));
    auto [r2, t2] = call(bad_header);
    EXPECT_FALSE(r2);
    EXPECT_EQ(t2, std::get<FetchError>(direct).text);

    // A method that is not an HTTP token is refused without connecting; all that is required of
    // its text is that it is not empty.
    auto [r3, t3] = call(Json{{"url", root}, {"method", "NOT A TOKEN"}});
    EXPECT_FALSE(r3);
    EXPECT_FALSE(t3.empty());
    EXPECT_EQ(server_->connections(), 0);
}

TEST_F(BhFetchPortal, TestProgramCanMapThePortalThroughItsEnvironment) {
    // Reset first, so the call below succeeds only through what the environment supplies.
    fetch_test_hooks::reset();
    const auto ca_file = std::filesystem::temp_directory_path() / ("pv-portal-ca-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(ca_file) << portal_pki().ca_pem;
    setenv("PV_TEST_PORTAL_CA", ca_file.c_str(), 1);
    const std::string entry = portal_host() + ":443:127.0.0.1:" + std::to_string(server_->port());
    // An empty entry and an entry for another host come before the portal's, and the call still
    // resolves, so the matching entry is found in a comma-separated list.
    setenv("PV_TEST_PORTAL_CONNECT", (",other.test:1:127.0.0.1:1," + entry).c_str(), 1);
    fetch_test_hooks::configure_from_environment();
    // The variables and the CA file are gone before the call, so configure_from_environment must
    // already have read both.
    unsetenv("PV_TEST_PORTAL_CA");
    unsetenv("PV_TEST_PORTAL_CONNECT");
    std::filesystem::remove(ca_file);
    auto [resolved, text] = call(Json{{"url", std::string(PORTAL_ROOT) + "api/one"}, {"method", "GET"}});
    EXPECT_TRUE(resolved) << text;
}

TEST_F(BhFetchPortal, AnswerTextIsWrittenWhereTheBodyLies) {
    // Many header lines, so that the head of the answer text is long; bodies
    // of announced, unannounced and gzip-decoded length.
    std::vector<std::string> lines;
    // 400 lines of about 100 characters each make a head of roughly 40 KB in front of the body.
    for (int i = 0; i < 400; ++i) lines.push_back("X-Long-" + std::to_string(i) + ": \"" + std::string(90, 'v') + "\"");
    std::vector<std::string> gzip_lines = lines;
    gzip_lines.push_back("Content-Encoding: gzip");
    // 3 << 20 is 3,145,728 bytes.
    const std::string body(3 << 20, 'b');
    server_->set_handler([&](const ReceivedRequest& r, Connection& c) {
        if (r.target == "/api/sized") {
            c.send(http_response(200, lines, body));
        } else if (r.target == "/api/gzip") {
            c.send(http_response(200, gzip_lines, testing::gzip_bytes(body)));
        } else { // no length: the body ends with the connection
            std::string head = "HTTP/1.1 200 X\r\n";
            for (const auto& l : lines) head += l + "\r\n";
            c.send(head + "Connection: close\r\n\r\n" + body);
        }
    });
    for (const char* path : {"api/sized", "api/unsized", "api/gzip"}) {
        SCOPED_TRACE(path);
        FetchResult result = fetch_blocking("GET", std::string(PORTAL_ROOT) + path, std::nullopt, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<AnswerRecord>(result)) << std::get<FetchError>(result).text;
        AnswerRecord& record = std::get<AnswerRecord>(result);
        const char* where = record.body_base64.data();
        const std::string text = write_fetch_response(std::move(record));
        // The same start address means the answer text was built in the body's own buffer; header
        // names come back in lower case, as "x-long-399" shows.
        EXPECT_EQ(text.data(), where) << "the body was copied into a new text";
        Json j = Json::parse(text);
        EXPECT_EQ(j["headers"]["x-long-399"], "\"" + std::string(90, 'v') + "\"");
        EXPECT_EQ(testing::base64_decode(j["body"].get<std::string>()), body);
    }
}

TEST_F(BhFetchPortal, DispatchedCallResolvesWithTheAnswer) {
    auto reply = std::make_shared<RecordingReply>();
    shell::Invocation inv = invocation(
        "bh_fetch", Json{{"url", std::string(PORTAL_ROOT) + "api/missing"}, {"method", "GET"}}, reply);
    ASSERT_TRUE(dispatch_app_command(inv));
    auto [resolved, text] = reply->wait();
    EXPECT_TRUE(resolved);
    EXPECT_EQ(Json::parse(text)["status"], 404);
}

// ---------------------------------------------------------- transfer queue

// A portal that holds each request until the test lets it go, and counts the
// requests it holds at once (the transfers running at once).
class HeldPortal {
public:
    // Each request waits on the server's thread in hold until released; an optional answer
    // function replaces the default reply "answer for TARGET".
    explicit HeldPortal(std::function<void(const ReceivedRequest&, Connection&)> answer = nullptr)
        : answer_(std::move(answer)),
          server_(portal_pki(), [this](const ReceivedRequest& r, Connection& c) { hold(r, c); }) {
        fetch_test_hooks::reset();
        fetch_test_hooks::set_extra_ca_pem(portal_pki().ca_pem);
        fetch_test_hooks::set_connect_to({portal_host() + ":443:127.0.0.1:" + std::to_string(server_.port())});
    }
    ~HeldPortal() {
        // Releasing before stopping lets every held handler return, so stop is never left waiting
        // on a request nobody lets go.
        release_all();
        server_.stop();
        fetch_test_hooks::reset();
    }
    // Waits until `n` requests have arrived (the test's time limit ends a wait that never does).
    void wait_for_arrivals(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return arrived_.size() >= n; });
    }
    void release_one() {
        std::lock_guard lock(mutex_);
        ++released_;
        cv_.notify_all();
    }
    void release_all() {
        std::lock_guard lock(mutex_);
        // A count far above any number of arrivals, so every present and future request passes its
        // release check.
        released_ = 1 << 30;
        cv_.notify_all();
    }
    std::vector<std::string> arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    int most_at_once() {
        std::lock_guard lock(mutex_);
        return most_;
    }

private:
    void hold(const ReceivedRequest& r, Connection& c) {
        {
            std::unique_lock lock(mutex_);
            // The arrival index sets the release order: request i goes once released_ exceeds i,
            // so release_one frees requests in the order they arrived.
            const std::size_t index = arrived_.size();
            arrived_.push_back(r.target);
            // most_ keeps the peak of holding_, the number of transfers the fetch side has running
            // at once.
            most_ = std::max(most_, ++holding_);
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_ > index; });
            --holding_; // before the answer goes: the call cannot end while counted
        }
        if (answer_) answer_(r, c);
        else c.send(http_response(200, {}, "answer for " + r.target));
    }
    std::function<void(const ReceivedRequest&, Connection&)> answer_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> arrived_;
    std::size_t released_ = 0;
    int holding_ = 0, most_ = 0;
    TlsServer server_;
};

std::string queued_url(const std::string& name) { return std::string(PORTAL_ROOT) + "api/q/" + name; }

TEST(BhFetchQueue, AtMostAFewTransfersRunAndTheOthersWaitInTheirOrder) {
    HeldPortal portal;
    constexpr int kCalls = 7;
    std::vector<std::shared_ptr<RecordingReply>> replies;
    // All seven calls are started at once, since start returns before any answer.
    for (int i = 0; i < kCalls; ++i) replies.push_back(start(Json{{"url", queued_url(std::to_string(i))}, {"method", "GET"}}));
    portal.wait_for_arrivals(kMaxTransfers);
    for (std::size_t k = 0; k < kCalls; ++k) {
        // One answer goes; its turn passes to the next call in line.
        const std::string target = portal.arrived()[k];
        portal.release_one();
        // The number at the end of the target picks the reply, because the first turns may arrive
        // in any order.
        auto& reply = replies[std::stoul(target.substr(target.rfind('/') + 1))];
        auto [resolved, text] = reply->wait();
        EXPECT_TRUE(resolved) << text;
        EXPECT_EQ(testing::base64_decode(Json::parse(text)["body"].get<std::string>()), "answer for " + target);
        // After k+1 answers, up to k+1+kMaxTransfers calls may have reached the server, capped at
        // the 7 made.
        portal.wait_for_arrivals(std::min<std::size_t>(kCalls, k + 1 + kMaxTransfers));
    }
    // The peak must equal the limit: never more, and the first turns do run together.
    EXPECT_EQ(portal.most_at_once(), static_cast<int>(kMaxTransfers));
    const auto arrived = portal.arrived();
    ASSERT_EQ(arrived.size(), static_cast<std::size_t>(kCalls));
    // The first turns start together; after them, the calls come in the order they were made.
    std::set<std::string> first(arrived.begin(), arrived.begin() + kMaxTransfers), want_first;
    for (std::size_t i = 0; i < kMaxTransfers; ++i) want_first.insert("/api/q/" + std::to_string(i));
    EXPECT_EQ(first, want_first);
    // Calls beyond the first turns reach the server exactly in the order start made them.
    for (std::size_t i = kMaxTransfers; i < kCalls; ++i) EXPECT_EQ(arrived[i], "/api/q/" + std::to_string(i));
}

TEST(BhFetchQueue, WaitingCallOfAGonePageIsLetGoWithoutATransfer) {
    HeldPortal portal;
    // With a single turn, "gone" and "next" wait behind "running" while the gone page is marked.
    fetch_test_hooks::set_max_transfers(1);
    auto running = start(Json{{"url", queued_url("running")}, {"method", "GET"}});
    auto gone = start(Json{{"url", queued_url("gone")}, {"method", "GET"}});
    auto next = start(Json{{"url", queued_url("next")}, {"method", "GET"}});
    portal.wait_for_arrivals(1);
    gone->page_gone();
    portal.release_all();
    EXPECT_TRUE(running->wait().first);
    // The gone call is rejected with its own text and never reaches the server, as the arrival
    // list shows.
    EXPECT_EQ(gone->wait(), std::make_pair(false, std::string(kPageGoneText)));
    EXPECT_TRUE(next->wait().first);
    EXPECT_EQ(portal.arrived(), (std::vector<std::string>{"/api/q/running", "/api/q/next"}));
}

TEST(BhFetchQueue, DeadlineCountsFromTheStartOfTheTransfer) {
    // The first answer trickles a byte at a time and runs into the deadline;
    // the second call, which waited that long for its turn, still gets its answer.
    HeldPortal portal([](const ReceivedRequest& r, Connection& c) {
        if (r.target != "/api/q/trickle") {
            c.send(http_response(200, {}, "ok"));
            return;
        }
        c.send("HTTP/1.1 200 X\r\nContent-Length: 100000\r\n\r\n");
        while (c.send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    fetch_test_hooks::set_max_transfers(1);
    fetch_test_hooks::set_deadline(std::chrono::milliseconds(800));
    // Nothing is held here, so time passes only in the trickle and its deadline.
    portal.release_all();
    auto trickle = start(Json{{"url", queued_url("trickle")}, {"method", "GET"}});
    auto waiting = start(Json{{"url", queued_url("waiting")}, {"method", "GET"}});
    EXPECT_EQ(trickle->wait(), std::make_pair(false, std::string(kDeadlineText)));
    auto [resolved, text] = waiting->wait();
    // The waiting call already spent about 800 ms in line, and it resolves because its own
    // deadline starts when its transfer does.
    EXPECT_TRUE(resolved) << text;
}

} // namespace
} // namespace pv
