/*
 * Wraps OpenSSL's digest and Base64 functions in standard C++ types. Sha256Stream hashes data that
 * arrives in pieces through Update and Final, while Sha256 takes it in one call. Failed set-up or
 * one-shot hashing throws, whereas Base64Decode reports malformed text by returning false.
 */
#include "Engine/Util/Crypto.h"

#include "Engine/Util/Exception.h"

#include <openssl/evp.h>

namespace Engine::Crypto {

// Owns the OpenSSL context, so it is also freed when the stream's constructor throws.
struct Sha256Stream::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : _state(std::make_unique<State>()) {
    if (!_state->ctx || EVP_DigestInit_ex(_state->ctx, EVP_sha256(), nullptr) != 1)
        throw InvalidOperationException("SHA-256 unavailable");
}

// Defaulted here because destroying _state needs the complete State type.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(_state->ctx, bytes.data(), bytes.size());
}

Sha256Digest Sha256Stream::Final() {
    Sha256Digest digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(_state->ctx, digest.data(), &len);
    // Starts a fresh hash, so the same stream can take another message after Final.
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
        // High half first, so 0xA7 becomes "a7".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string Sha256Hex(std::string_view bytes) { return ToHex(Sha256(bytes)); }

std::string Base64Encode(std::string_view bytes) {
    // Each started group of 3 bytes takes 4 characters, so 5 bytes need 8. EVP_EncodeBlock also
    // writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
    if (text.size() % 4 != 0) return false;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=';
        // EVP_DecodeBlock tolerates surrounding whitespace, so this loop is what refuses it.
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
    // The decoder counts 3 bytes per group even when padded: "TWE=" returns 3, and taking off one
    // '=' leaves the 2 bytes "Ma".
    result.resize(static_cast<std::size_t>(n) - padding);
    // Assigned only on success, so a refused text leaves the caller's string alone.
    out = std::move(result);
    return true;
}

}  // namespace Engine::Crypto
