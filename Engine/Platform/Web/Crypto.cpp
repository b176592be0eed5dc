// The web player has no libcrypto (the browser's own digests answer only asynchronously). No road
// of the web player needs a digest: it has no code download to check and keeps its analytics
// queue in memory. A caller that still asks fails clearly instead of getting a hand-made digest.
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

}  // namespace Engine::Crypto
