// SHA-256 and Base64 over OpenSSL's libcrypto (hardware-accelerated where the CPU offers it).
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

}  // namespace Engine::Crypto
