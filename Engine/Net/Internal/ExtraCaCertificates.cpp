#include "Engine/Net/Internal/ExtraCaCertificates.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace Engine::Internal {

namespace {

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

// Never destroyed: a transfer may still start a connection during exit.
std::vector<Certificate>& Trusted() {
    static auto* certificates = new std::vector<Certificate>();
    return *certificates;
}

// curl calls this for each new TLS connection, after it has loaded the system's CA bundle.
CURLcode AddToStore(CURL*, void* sslContext, void*) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!store) return CURLE_SSL_CERTPROBLEM;
    // A certificate already in the store (a store curl keeps across connections) counts as added.
    for (const Certificate& cert : Trusted())
        if (X509_STORE_add_cert(store, cert.get()) != 1) return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
}

bool UsesOpenSsl() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::string_view(info->ssl_version).find("OpenSSL") != std::string_view::npos;
}

}  // namespace

bool ExtraCaCertificates::LoadPemFile(const std::string& path, std::string& error) {
    if (!UsesOpenSsl()) return error = "extra CA certificates need libcurl built with OpenSSL", false;
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(path.c_str(), "r"), BIO_free);
    if (!in) {
        ERR_clear_error();
        return error = "cannot read CA certificate file " + path, false;
    }
    std::vector<Certificate> read;
    while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) read.emplace_back(cert);
    // The loop ends on the end of the file or on a damaged block; only the former is clean.
    const unsigned long last = ERR_peek_last_error();
    const bool cleanEnd = last == 0 || ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (!cleanEnd) return error = "damaged certificate in CA certificate file " + path, false;
    if (read.empty()) return error = "no certificate in CA certificate file " + path, false;
    for (Certificate& cert : read) Trusted().push_back(std::move(cert));
    return true;
}

void ExtraCaCertificates::ApplyTo(void* easy) {
    if (Trusted().empty()) return;
    curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_SSL_CTX_FUNCTION, AddToStore);
}

int ExtraCaCertificates::Count() { return static_cast<int>(Trusted().size()); }

}  // namespace Engine::Internal
