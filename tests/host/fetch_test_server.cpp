/*
 * Builds a throwaway certificate chain in memory and runs a loopback server that records each
 * incoming HTTP request and hands it to a test-supplied handler. TestPki::make produces PEM for an
 * authority, a leaf signed by it and the leaf key. The TlsServer constructor loads the leaf and
 * key, binds an ephemeral loopback port and starts an acceptor thread that spawns one worker per
 * connection. Workers parse one request, append a copy to the shared list under the mutex, then
 * call the handler with a Connection that writes raw or through TLS. stop shuts down open sockets
 * and joins every thread, and the destructor calls it before freeing the TLS context.
 */
#include "fetch_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace pv::testing {
namespace {

// Pops the oldest queued OpenSSL error and throws its text together with the step that failed, so
// setup can abort from any depth.
[[noreturn]] void die(const std::string& what) {
    char buf[256] = {0};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error("test server: " + what + ": " + buf);
}

// ASCII-only lowering: 'A'+32 is 'a', and every other byte passes through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Used for header names and the chunked token, so "Content-Length" matches "content-length".
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Strips only spaces and tabs from both ends, so "  gzip\t" becomes "gzip".
std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// The context carries both issuer and subject because the key-identifier extensions read keys from
// them; with no config database, values cannot refer to config sections.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) die("extension " + value);
    // Passing -1 appends after existing extensions; the certificate keeps its own copy, so the
    // local one is freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Builds an unsigned X.509 certificate for key with the given common name, self-issued when issuer
// is null; callers add extensions and sign afterwards.
CertPtr make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key) {
    CertPtr cert(X509_new(), &X509_free);
    // The version field is zero-based, so 2 means v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit random serial positive as an ASN.1 INTEGER.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from one day ago to 30 days ahead, so small clock skew does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509* iss = issuer ? issuer : cert.get();
    // The subject key identifier hashes the public key; the authority key identifier, added only
    // to issued certificates, links back to the issuer's.
    add_ext(cert.get(), iss, NID_subject_key_identifier, "hash");
    if (issuer) add_ext(cert.get(), iss, NID_authority_key_identifier, "keyid:always");
    (void)issuer_key;
    return cert;
}

// The string copies the bytes before BIO_free, since data points into BIO-owned memory.
std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, len);
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // The key is written unencrypted.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, len);
    BIO_free(bio);
    return out;
}

bool ssl_write_all(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
        // Writes at most 1 MiB per call so the length fits in int; any failed or zero write
        // returns false and drops the rest.
        int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        int n = SSL_write(ssl, bytes.data(), chunk);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

TestPki TestPki::make(const std::string& ca_name, const std::vector<std::string>& dns_names) {
    KeyPtr ca_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!ca_key || !key) die("key generation");

    CertPtr ca = make_cert(ca_key.get(), ca_name, nullptr, nullptr);
    // CA:TRUE and keyCertSign are what make a verifier accept this certificate as the leaf's
    // signer.
    add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!X509_sign(ca.get(), ca_key.get(), EVP_sha256())) die("signing the authority");

    CertPtr leaf = make_cert(key.get(), "loopback test server", ca.get(), ca_key.get());
    std::string san = "IP:127.0.0.1";
    for (const auto& n : dns_names) san += ",DNS:" + n;
    add_ext(leaf.get(), ca.get(), NID_subject_alt_name, san);
    // These limit the leaf to TLS server use and stop it acting as an authority.
    add_ext(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_ext(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    if (!X509_sign(leaf.get(), ca_key.get(), EVP_sha256())) die("signing the server certificate");

    return TestPki{pem_of(ca.get()), pem_of(leaf.get()), pem_of(key.get())};
}

// Returns the first case-insensitive match or null; the pointer stays valid only while headers is
// unchanged.
const std::string* ReceivedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return &v;
    return nullptr;
}

// Lets tests detect a header that was sent more than once.
int ReceivedRequest::count(std::string_view name) const {
    int c = 0;
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) ++c;
    return c;
}

// Uses TLS when a session exists, otherwise loops over partial raw sends; MSG_NOSIGNAL stops a
// closed peer raising SIGPIPE.
bool Connection::send(std::string_view bytes) {
    if (ssl_) return ssl_write_all(static_cast<SSL*>(ssl_), bytes);
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Blocks the handler until stop, imitating a peer that never answers.
void Connection::stall() { server_->wait_for_stop(); }

// Example: status 200, no extra lines, body "ok" gives "HTTP/1.1 200 X\r\nContent-Length:
// 2\r\nConnection: close\r\n\r\nok".
std::string http_response(int status, const std::vector<std::string>& header_lines, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& h : header_lines) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

TlsServer::TlsServer(const TestPki& pki, Handler handler, Mode mode)
    : mode_(mode), handler_(std::move(handler)) {
    // Ignored process-wide because SSL_write to a closed peer could otherwise kill the test
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) die("SSL_CTX_new");
    ctx_ = ctx;
    BIO* cb = BIO_new_mem_buf(pki.cert_pem.data(), static_cast<int>(pki.cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(pki.key_pem.data(), static_cast<int>(pki.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    if (!cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
        die("loading the server certificate");
    // The context holds its own references, so the local certificate and key are released.
    X509_free(cert);
    EVP_PKEY_free(key);

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, read back by getsockname.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("test server: cannot listen on loopback");
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The acceptor starts last so it sees a fully set-up server.
    acceptor_ = std::thread([this] { accept_loop(); });
}

TlsServer::~TlsServer() {
    stop();
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// Only the first call proceeds. Shutting down client sockets unblocks reads, the notify wakes
// stalled handlers, and shutting down the listener makes accept4 fail. The acceptor is joined
// before workers_ is walked, so no worker is added during the join.
void TlsServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& w : workers_) w.join();
    workers_.clear();
    ::close(listen_fd_);
}

void TlsServer::wait_for_stop() {
    std::unique_lock lock(mutex_);
    stopped_cv_.wait(lock, [this] { return stopping_; });
}

// Workers copy the handler under this lock, so a replacement affects only requests parsed
// afterwards.
void TlsServer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Returns a copy so callers can inspect it while workers keep appending.
std::vector<ReceivedRequest> TlsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Rechecking stopping_ under the lock closes connections accepted after stop began, instead of
// starting workers that stop would never join.
void TlsServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++connections_;
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

// Serves one request per connection: kSilentTcp holds the socket open unread until stop, kHttps
// completes a handshake first, and other modes read plain HTTP.
void TlsServer::serve(int fd) {
    // The fd leaves open_fds_ before it is closed, so stop never shuts down a number the kernel
    // has reused.
    auto finish = [&] {
        std::lock_guard lock(mutex_);
        open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
        ::close(fd);
    };
    if (mode_ == Mode::kSilentTcp) {
        wait_for_stop();
        finish();
        return;
    }
    SSL* ssl = nullptr;
    if (mode_ == Mode::kHttps) {
        ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, fd);
        // A failed handshake closes the connection without recording a request.
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            finish();
            return;
        }
    }

    // Request head, then the body by Content-Length or chunks.
    std::string buf;
    char tmp[16384];
    auto read_more = [&]() -> bool {
        int n = ssl ? SSL_read(ssl, tmp, sizeof tmp) : static_cast<int>(::recv(fd, tmp, sizeof tmp, 0));
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t head_end;
    bool ok = true;
    // If the peer closes before the blank line, nothing is recorded.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!(ok = read_more())) break;

    if (ok) {
        ReceivedRequest req;
        std::string_view head(buf.data(), head_end);
        std::size_t line_end = head.find("\r\n");
        std::string_view request_line = head.substr(0, line_end);
        // The target is whatever lies between the first and last spaces.
        std::size_t s1 = request_line.find(' ');
        std::size_t s2 = request_line.rfind(' ');
        req.method = std::string(request_line.substr(0, s1));
        req.target = std::string(request_line.substr(s1 + 1, s2 - s1 - 1));
        req.version = std::string(request_line.substr(s2 + 1));
        std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
        while (!rest.empty()) {
            std::size_t e = rest.find("\r\n");
            std::string_view line = rest.substr(0, e);
            rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 2);
            std::size_t colon = line.find(':');
            req.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(trim(line.substr(colon + 1))));
        }
        // Bytes read past the head are the start of the body.
        std::string body = buf.substr(head_end + 4);
        if (const std::string* cl = req.header("content-length")) {
            // Reads until want bytes arrive or the peer closes; bytes beyond want are dropped.
            std::size_t want = std::stoul(*cl);
            buf = std::move(body);
            while (buf.size() < want && read_more()) {
            }
            req.body = buf.substr(0, want);
        } else if (const std::string* te = req.header("transfer-encoding"); te && iequals(*te, "chunked")) {
            buf = std::move(body);
            std::size_t pos = 0;
            for (;;) {
                std::size_t e;
                while ((e = buf.find("\r\n", pos)) == std::string::npos)
                    if (!read_more()) break;
                if (e == std::string::npos) break;
                // Sizes are hex: "1a\r\n" means 26 data bytes plus CRLF, after which pos moves to
                // the next size line; size zero ends the body, and trailers are not read.
                std::size_t size = std::stoul(buf.substr(pos, e - pos), nullptr, 16);
                while (buf.size() < e + 2 + size + 2 && read_more()) {
                }
                req.body += buf.substr(e + 2, size);
                pos = e + 2 + size + 2;
                if (size == 0) break;
            }
        }
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so requests() shows it even when the handler
            // stalls.
            requests_.push_back(req);
            handler = handler_;
        }
        Connection conn(ssl, fd, this);
        if (handler) handler(req, conn);
        // Sends close_notify before the socket is closed.
        if (ssl) SSL_shutdown(ssl);
    }
    if (ssl) SSL_free(ssl);
    finish();
}

// Binds an ephemeral loopback port and releases it, giving a port with no listener for
// connection-refused tests.
std::uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string gzip_bytes(std::string_view data) {
    z_stream zs{};
    // 16 + MAX_WBITS selects gzip framing; the buffer is sized from deflateBound plus slack so one
    // Z_FINISH call fits, then trimmed to total_out.
    deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Skips any character outside the alphabet, including '=' and line breaks, and drops leftover
// bits: "TWE=" gives 'M' after W (12 bits) and 'a' after E, leaving 2 bits.
std::string base64_decode(std::string_view text) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = val(c);
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace pv::testing
