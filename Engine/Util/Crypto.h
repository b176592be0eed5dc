// SHA-256, Base64 and Ed25519 over OpenSSL's libcrypto (hardware-accelerated where the CPU offers it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Engine::Crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);  // 64 lower-case hex digits
std::string ToHex(const Sha256Digest& digest);

// Incremental hashing for data that arrives in pieces.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Update(std::string_view bytes);
    Sha256Digest Final();

private:
    struct State;
    std::unique_ptr<State> _state;
};

std::string Base64Encode(std::string_view bytes);
// Standard alphabet with padding; white space is not accepted. False on malformed input.
bool Base64Decode(std::string_view text, std::string& out);
// The standard or the URL-safe alphabet (not mixed), with or without padding, as signature
// envelopes are read; white space is not accepted. False on malformed input, out untouched.
bool Base64DecodeAnyAlphabet(std::string_view text, std::string& out);

// Ed25519 through libcrypto's EVP interface. Keys are the raw 32-byte forms; a private key is kept
// by callers in PKCS#8 PEM text, which they must never print or log.
inline constexpr std::size_t Ed25519PublicKeySize = 32;
inline constexpr std::size_t Ed25519SignatureSize = 64;
struct Ed25519KeyPair {
    std::string privateKeyPem;
    std::string publicKey;  // 32 raw bytes
};
// A new key pair from the system's random source. Throws InvalidOperationException when libcrypto fails.
Ed25519KeyPair Ed25519Generate();
// The raw public key of a PKCS#8 PEM private key; false when the text is not an Ed25519 private key.
bool Ed25519PublicKeyOf(std::string_view privateKeyPem, std::string& publicKey);
// The 64-byte signature of message; false when the text is not an Ed25519 private key.
bool Ed25519Sign(std::string_view privateKeyPem, std::string_view message, std::string& signature);
// The signature is 64 bytes and verifies message under the 32-byte public key.
bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace Engine::Crypto
