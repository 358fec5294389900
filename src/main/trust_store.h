// The certificate authorities the portal transfer trusts: the public roots
// compiled into the program (plus, in test builds, a test authority).
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace pv {

// Public root certificates (PEM), compiled in from Debian's ca-certificates.
extern const std::string_view root_certificates;

struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

// A counted reference to the store of the roots plus the PEM authorities in
// `extra`. The roots are parsed once and shared by every call; connections,
// sessions and everything else of TLS stay per call.
StorePtr trust_store(const std::string& extra);

// True when libcurl runs on the same major OpenSSL as this code, so that its
// TLS context can be handed our store.
bool curl_uses_our_openssl();

// CURLOPT_SSL_CTX_FUNCTION handler: gives the TLS context `store`.
CURLcode use_trust_store(CURL* easy, void* ssl_ctx, void* store);

} // namespace pv
