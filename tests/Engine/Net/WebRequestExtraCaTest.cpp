// A staging server whose certificate comes from a studio's own CA, on a loopback HTTPS server.
// The CA and the server certificates are made here at run time; no key is ever stored.
#include "Engine/Net/WebRequest.h"

#include "Engine/Net/Internal/ExtraCaCertificates.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

using Engine::WebRequest;
using Engine::WebRequestResult;

// Lets unique_ptr release OpenSSL keys through their own free function, also when a failed
// assertion leaves a test early. CertFree does the same for certificates.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Builds one extension from its configuration text and appends it to cert. The ASSERT returns from
// this function alone, so MakeCertificate carries on after a failure, with the test already marked
// as failed.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // The context gives the text its meaning: "hash" is computed from the subject certificate's
    // public key, and "keyid" is taken from the issuer's key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(ext, nullptr) << value;
    // X509_add_ext stores a copy, so ext is still owned here and must be freed. Position -1
    // appends.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuerKey; a CA when issuer is null (self-signed).
Cert MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    Cert cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, the version that has extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from a minute ago to an hour ahead, so rounding or a small clock step does not make a
    // fresh certificate "not yet valid".
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    // The key must be in place before the extensions are added, because the subject key identifier
    // is a hash of it.
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A CA is its own signer, so its issuer and subject names are equal. Otherwise the CA's
    // subject name becomes the issuer name, which links the certificate to its CA.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (!issuer) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        // The URL names the server by address, so the certificate has to carry that address as an
        // IP entry.
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above.
    X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256());
    return cert;
}

void WriteCertificate(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, cert);
    std::fclose(f);
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Null cipher and passphrase: the key is written unencrypted, so the server can load it
    // without a prompt.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// A CA of its own and an HTTPS server on 127.0.0.1 whose certificate that CA signed.
class StudioStagingServer {
public:
    StudioStagingServer(const Engine::Testing::TempDir& dir, const std::string& name) {
        caKey.reset(EVP_EC_gen("P-256"));
        serverKey.reset(EVP_EC_gen("P-256"));
        ca = MakeCertificate(caKey.get(), (name + " CA").c_str(), nullptr, nullptr, 1);
        Cert server = MakeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2);
        caFile = dir.File(name + "-ca.pem");
        keyFile = dir.File(name + "-server.key");
        WriteCertificate(caFile, ca.get());
        WriteCertificate(dir.File(name + "-server.pem"), server.get());
        WriteKey(keyFile, serverKey.get());

        // The server reads certificate and key from these paths, so both files must be written and
        // closed by now.
        https = std::make_unique<httplib::SSLServer>(dir.File(name + "-server.pem").c_str(), keyFile.c_str());
        https->set_keep_alive_max_count(1);  // no idle connection holds up the stop
        https->Get("/ping", [](const httplib::Request&, httplib::Response& r) { r.set_content("pong", "text/plain"); });
        // Binding before the thread starts makes the port known here. The loop below then holds
        // the constructor until the server reports that it runs, so a fetch cannot come too early.
        port = https->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { https->listen_after_bind(); });
        while (!https->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~StudioStagingServer() {
        // stop makes listen_after_bind return. Joining first would wait for ever, and destroying a
        // thread that is still joinable would end the process.
        https->stop();
        thread.join();
    }

    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port) + "/ping"; }

    Key caKey, serverKey;
    Cert ca;
    std::string caFile, keyFile;
    std::unique_ptr<httplib::SSLServer> https;
    int port = 0;
    std::thread thread;
};

// Sends a GET and calls PollAll until the request is done, whatever its outcome; the caller judges
// the result.
std::unique_ptr<WebRequest> Fetch(const std::string& url) {
    auto request = WebRequest::Get(url);
    request->SetTimeout(10);
    request->Send();
    while (!request->IsDone()) {
        WebRequest::PollAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return request;
}

TEST(WebRequestExtraCa, ServerOfTheAddedCaIsTrustedAndEveryOtherStillVerified) {
    Engine::Testing::TempDir dir;
    StudioStagingServer staging(dir, "studio");
    StudioStagingServer stranger(dir, "stranger");

    // Fetching before the CA is added must fail, which shows that the later success comes from the
    // added file and not from verification being off.
    auto before = Fetch(staging.Url());
    EXPECT_EQ(before->Result(), WebRequestResult::ConnectionError);
    EXPECT_NE(before->Error().find("SSL certificate problem"), std::string::npos) << before->Error();

    std::string error;
    ASSERT_TRUE(WebRequest::TrustExtraCaCertificates(staging.caFile, error)) << error;
    auto trusted = Fetch(staging.Url());
    EXPECT_EQ(trusted->Result(), WebRequestResult::Success) << trusted->Error();
    EXPECT_EQ(trusted->ResponseCode(), 200);
    EXPECT_EQ(trusted->ResponseText(), "pong");

    // Verification stays on: a certificate from any other CA is still refused.
    auto other = Fetch(stranger.Url());
    EXPECT_EQ(other->Result(), WebRequestResult::ConnectionError);
    EXPECT_NE(other->Error().find("SSL certificate problem"), std::string::npos) << other->Error();
}

TEST(WebRequestExtraCa, UnusableFilesAreRefusedWithTheirReasonAndAddNothing) {
    Engine::Testing::TempDir dir;
    StudioStagingServer staging(dir, "studio");
    // One file has no PEM block at all, the other has the right markers around contents that are
    // no certificate. The two must be told apart in the error text.
    std::ofstream(dir.File("notes.pem")) << "not a certificate\n";
    std::ofstream(dir.File("damaged.pem")) << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    struct Case {
        std::string file;
        const char* reason;
    };
    const Case cases[] = {
        {dir.File("absent.pem"), "cannot read CA certificate file"},
        {dir.File("notes.pem"), "no certificate in CA certificate file"},
        // The server's key handed over in place of the CA certificate.
        {staging.keyFile, "no certificate in CA certificate file"},
        {dir.File("damaged.pem"), "damaged certificate in CA certificate file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        EXPECT_FALSE(WebRequest::TrustExtraCaCertificates(c.file, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_EQ(Engine::Internal::ExtraCaCertificates::Count(), 0);
    // A refused file must not loosen verification either, so the staging server is still rejected.
    EXPECT_EQ(Fetch(staging.Url())->Result(), WebRequestResult::ConnectionError);
}

}  // namespace
