// The web player has no libcrypto (the browser's own digests answer only asynchronously). No road
// of the web player needs one: it has no code download to check, keeps its analytics queue in
// memory and loads no release to verify. A caller that still asks fails clearly instead of getting
// hand-made cryptography: what returns a value throws, what answers a question says no (so a
// signature is never taken as verified).
#include "Engine/Util/Crypto.h"

#include "Engine/Util/Exception.h"

namespace Engine::Crypto {

namespace {

[[noreturn]] void Unavailable(const char* what) {
    throw NotSupportedException(std::string(what) + " is not available in the web player");
}

}  // namespace

struct Sha256Stream::State {};

Sha256Digest Sha256(std::string_view) { Unavailable("SHA-256"); }
std::string Sha256Hex(std::string_view) { Unavailable("SHA-256"); }

// No digest can be made here, so there is none to print.
std::string ToHex(const Sha256Digest&) { Unavailable("SHA-256"); }

Sha256Stream::Sha256Stream() { Unavailable("SHA-256"); }
Sha256Stream::~Sha256Stream() = default;
void Sha256Stream::Update(std::string_view) { Unavailable("SHA-256"); }
Sha256Digest Sha256Stream::Final() { Unavailable("SHA-256"); }

std::string Base64Encode(std::string_view) { Unavailable("Base64"); }
bool Base64Decode(std::string_view, std::string&) { Unavailable("Base64"); }
bool Base64DecodeAnyAlphabet(std::string_view, std::string&) { return false; }

Ed25519KeyPair Ed25519Generate() { Unavailable("Ed25519"); }
bool Ed25519PublicKeyOf(std::string_view, std::string&) { return false; }
bool Ed25519Sign(std::string_view, std::string_view, std::string&) { return false; }
bool Ed25519Verify(std::string_view, std::string_view, std::string_view) { return false; }

}  // namespace Engine::Crypto
