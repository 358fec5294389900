/*
 * Builds OpenSSL certificate stores from the compiled-in root PEM text plus optional extra PEM,
 * and hands out counted references to them for libcurl's TLS contexts. The store of the roots
 * alone is built once and kept for the whole process. A store with extras is cached under a mutex
 * and rebuilt only when the extra text differs from the last one. Each returned StorePtr holds a
 * reference of its own, so freeing it leaves the shared store alive.
 */
#include "trust_store.h"

#include "fail_fast.h"

#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <mutex>

namespace pv {
namespace {

void add_pem_certificates(X509_STORE* store, std::string_view pem) {
    // Empty text adds nothing; text that yields no entries ends the process.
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

// Parsing ~150 PEM certificates costs tens of milliseconds: done once.
StorePtr new_store(std::string_view extra) {
    StorePtr store(X509_STORE_new());
    if (!store) fail_fast("out of memory");
    add_pem_certificates(store.get(), root_certificates);
    add_pem_certificates(store.get(), extra);
    return store;
}

StorePtr shared_reference(X509_STORE* store) {
    // The count is raised first, so StoreDeleter's free only drops this reference.
    X509_STORE_up_ref(store);
    return StorePtr(store);
}

} // namespace

StorePtr trust_store(const std::string& extra) {
    if (extra.empty()) {
        // A function-local static: built on the first call with empty extra, even when several
        // threads make that call at once.
        static X509_STORE* const roots = new_store({}).release(); // kept for the process's life
        return shared_reference(roots);
    }
    static std::mutex mutex;
    static std::string cached_extra;
    static StorePtr cached;
    std::lock_guard lock(mutex);
    // A new extra replaces the cached store; stores already handed out keep their own references.
    if (!cached || cached_extra != extra) {
        cached = new_store(extra);
        cached_extra = extra;
    }
    return shared_reference(cached.get());
}

bool curl_uses_our_openssl() {
    static const bool same = [] {
        const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
        // For major 3, libcurl's ssl_version must start with "OpenSSL/3.", and the runtime
        // library's major, the top four bits of its version number, must be 3 too.
        const std::string want = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
        return v && v->ssl_version && std::string_view(v->ssl_version).substr(0, want.size()) == want &&
               (OpenSSL_version_num() >> 28) == OPENSSL_VERSION_MAJOR;
    }();
    return same;
}

CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
    // set1 takes its own reference, so the caller still owns `store`.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

} // namespace pv
