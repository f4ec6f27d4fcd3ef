#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

#include "patcher/http_roots.hpp"

namespace tirnel::patcher {

struct ExtraRoots {
    std::vector<X509*> certs;
};

namespace {

CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* roots) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (X509* cert : static_cast<const ExtraRoots*>(roots)->certs) {
        X509_STORE_add_cert(store, cert);  // an already present root is fine
    }
    ERR_clear_error();
    return CURLE_OK;
}

}  // namespace

const ExtraRoots* load_extra_roots(const std::filesystem::path& pem_file) {
    BIO* bio = BIO_new_file(pem_file.c_str(), "r");
    if (bio == nullptr) return nullptr;
    auto* roots = new ExtraRoots;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        roots->certs.push_back(cert);
    }
    BIO_free(bio);
    ERR_clear_error();  // the end of the file reads as an error
    if (roots->certs.empty()) {
        delete roots;
        return nullptr;
    }
    return roots;
}

void apply_extra_roots(CURL* easy, const ExtraRoots* roots) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_extra_roots);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<ExtraRoots*>(roots));
}

long tls_options() {
    // OpenSSL in libcurl checks no revocation unless asked to.
    return 0;
}

}  // namespace tirnel::patcher
