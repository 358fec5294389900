// A small HTTPS server on loopback for the transfer tests and the bench, with
// a certificate authority made at run time (so nothing here can expire).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pv::testing {

// A certificate authority and one server certificate that it signed.
struct TestPki {
    std::string ca_pem;
    std::string cert_pem;
    std::string key_pem;
    // `dns_names` go into the server certificate; 127.0.0.1 is always added.
    static TestPki make(const std::string& ca_name, const std::vector<std::string>& dns_names);
};

// One request as the server read it off the wire.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // names as sent, values trimmed
    std::string body;

    // First value of a header (name compared without regard to case), or nullptr.
    const std::string* header(std::string_view name) const;
    int count(std::string_view name) const;
};

// The server side of one connection, handed to the request handler.
class Connection {
public:
    // Writes raw bytes; false once the peer has gone.
    bool send(std::string_view bytes);
    // Blocks until the server stops (a peer that never hears back).
    void stall();

private:
    friend class TlsServer;
    Connection(void* ssl, int fd, class TlsServer* server) : ssl_(ssl), fd_(fd), server_(server) {}
    void* ssl_; // SSL*, or null for plain HTTP
    int fd_;
    TlsServer* server_;
};

using Handler = std::function<void(const ReceivedRequest&, Connection&)>;

// "HTTP/1.1 <status> X" with the given header lines (each "Name: value"),
// Content-Length, Connection: close, and the body.
std::string http_response(int status, const std::vector<std::string>& header_lines, std::string_view body);

class TlsServer {
public:
    enum class Mode {
        kHttps,      // TLS, then one request per connection, answered by the handler
        kPlainHttp,  // the same without TLS
        kSilentTcp,  // accepts TCP connections and never speaks (no TLS handshake)
    };

    TlsServer(const TestPki& pki, Handler handler, Mode mode = Mode::kHttps);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Requests received so far, in order of arrival.
    std::vector<ReceivedRequest> requests() const;
    // TCP connections accepted so far.
    int connections() const { return connections_.load(); }
    void set_handler(Handler handler);
    void stop();

private:
    friend class Connection;
    void accept_loop();
    void serve(int fd);
    void wait_for_stop();

    Mode mode_;
    void* ctx_ = nullptr; // SSL_CTX
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::condition_variable stopped_cv_;
    bool stopping_ = false;
    Handler handler_;
    std::vector<ReceivedRequest> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A loopback port on which nothing listens.
std::uint16_t closed_port();

std::string gzip_bytes(std::string_view data);

// Decodes standard base64 (test side; no validation beyond the alphabet).
std::string base64_decode(std::string_view text);

} // namespace pv::testing
