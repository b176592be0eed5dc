/*
 * Wraps OpenSSL's EVP interface for SHA-256 (one call or streamed), Base64 and Ed25519 keys and
 * signatures. Setting up a stream, one-call hashing and key generation throw
 * InvalidOperationException on failure; decoding, signing, verifying and deriving a public key
 * return false instead, and touch their output argument only on success. Private keys travel as
 * PEM text and are read through ReadPrivateKey, while public keys and signatures are raw bytes of
 * fixed size.
 */
#include "Engine/Util/Crypto.h"

#include "Engine/Util/Exception.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace Engine::Crypto {

// Owns the OpenSSL context. A failed allocation leaves ctx null, which the stream's constructor
// checks and EVP_MD_CTX_free accepts.
struct Sha256Stream::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : _state(std::make_unique<State>()) {
    if (!_state->ctx || EVP_DigestInit_ex(_state->ctx, EVP_sha256(), nullptr) != 1)
        throw InvalidOperationException("SHA-256 unavailable");
}

// Defaulted here because unique_ptr can delete State only where the type is complete.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(_state->ctx, bytes.data(), bytes.size());
}

Sha256Digest Sha256Stream::Final() {
    Sha256Digest digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(_state->ctx, digest.data(), &len);
    // Starts a new hash, so the same stream can take another message after Final.
    EVP_DigestInit_ex(_state->ctx, EVP_sha256(), nullptr);
    return digest;
}

Sha256Digest Sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1)
        throw InvalidOperationException("SHA-256 failed");
    return digest;
}

std::string ToHex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto b : digest) {
        // High four bits first: the byte 0xAF becomes "af", and 32 bytes fill the 64 reserved
        // characters.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string Sha256Hex(std::string_view bytes) { return ToHex(Sha256(bytes)); }

std::string Base64Encode(std::string_view bytes) {
    // Four characters for each started group of three bytes: 1 byte gives 4, 4 bytes give 8.
    // EVP_EncodeBlock also writes a terminating zero, which falls on the string's own terminator;
    // n does not count it.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
    if (text.size() % 4 != 0) return false;
    // EVP_DecodeBlock trims whitespace at the ends by itself, so the strict alphabet has to be
    // enforced before the call.
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=';
        if (!ok) return false;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    // '=' is only allowed as trailing padding.
    if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos) return false;
    std::string result(3 * (text.size() / 4), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(result.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts padding as decoded zero bytes. "TQ==" yields n = 3 with padding 2,
    // which leaves the single byte "M".
    result.resize(static_cast<std::size_t>(n) - padding);
    out = std::move(result);
    return true;
}

// Accepts the standard and the URL-safe alphabet, padded or not, by rewriting the text to padded
// standard Base64 and leaving the remaining checks to Base64Decode.
bool Base64DecodeAnyAlphabet(std::string_view text, std::string& out) {
    const bool urlSafe = text.find_first_of("-_") != std::string_view::npos;
    std::string standard(text);
    for (char& c : standard) {
        if (urlSafe && (c == '+' || c == '/')) return false;  // one alphabet per text
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    // Unpadded text is completed; a remainder of one character is no Base64 at all.
    if (standard.size() % 4 == 1) return false;
    // "TQ" becomes "TQ==" and "TWE" becomes "TWE=". Text that already has a '=' but the wrong
    // length is not completed, so Base64Decode refuses it.
    if (standard.size() % 4 != 0 && standard.find('=') == std::string::npos)
        standard.append(4 - standard.size() % 4, '=');
    return Base64Decode(standard, out);
}

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Gives null both for text that does not parse as a private key and for a key of another type, so
// callers need only one test. The BIO reads straight from pem without copying it, which works
// because it ends with this call.
PKey ReadPrivateKey(std::string_view pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio) return PKey(nullptr, &EVP_PKEY_free);
    PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    return key;
}

bool RawPublicKey(EVP_PKEY* key, std::string& out) {
    std::string raw(Ed25519PublicKeySize, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
    // size check after the call.
    std::size_t len = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &len) != 1 ||
        len != Ed25519PublicKeySize)
        return false;
    out = std::move(raw);
    return true;
}

}  // namespace

Ed25519KeyPair Ed25519Generate() {
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key) throw InvalidOperationException("Ed25519 key generation failed");
    Ed25519KeyPair pair;
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    // The null cipher leaves the PEM text unencrypted, so ReadPrivateKey can load it without a
    // password.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw InvalidOperationException("Ed25519 key export failed");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO's own memory, so the text is copied before bio is freed on return.
    pair.privateKeyPem.assign(data, static_cast<std::size_t>(size));
    if (!RawPublicKey(key.get(), pair.publicKey)) throw InvalidOperationException("Ed25519 key export failed");
    return pair;
}

bool Ed25519PublicKeyOf(std::string_view privateKeyPem, std::string& publicKey) {
    PKey key = ReadPrivateKey(privateKeyPem);
    return key && RawPublicKey(key.get(), publicKey);
}

bool Ed25519Sign(std::string_view privateKeyPem, std::string_view message, std::string& signature) {
    PKey key = ReadPrivateKey(privateKeyPem);
    if (!key) return false;
    MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Signs into a local buffer, so a failure partway leaves the caller's signature as it was.
    std::string sig(Ed25519SignatureSize, '\0');
    std::size_t len = sig.size();
    // Ed25519 hashes internally: no digest is named, and the message is signed in one call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        len != Ed25519SignatureSize)
        return false;
    signature = std::move(sig);
    return true;
}

bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    // A wrong length counts as a failed verification, not as an error, and is settled before
    // OpenSSL is called.
    if (publicKey.size() != Ed25519PublicKeySize || signature.size() != Ed25519SignatureSize) return false;
    PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()),
             &EVP_PKEY_free);
    MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The order matters: a null key or context stops the chain before it is used. Results are
    // compared with 1 because EVP_DigestVerify may return a negative value on errors, which a
    // plain truth test would take for a valid signature.
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace Engine::Crypto
