// The release keys a package trusts: the packaged "release-keys.json",
// {"keys": [{"keyid": <text>, "ed25519": <standard Base64 of the 32-byte public key>}]}, one or more
// keys so that a signing key can be rotated. Verifies a signed version answer against them. Written
// by velmo-release keygen, read by the boot flow's answer check and by velmo-release verify.
// A plain value; stateless operations, any thread.
#pragma once

#include "Scripts/AOT/Version/ReleaseEnvelope.h"

#include <string>
#include <string_view>
#include <vector>

namespace Velmo::AOT {

class ReleaseTrust {
public:
    static constexpr std::string_view FileName = "release-keys.json";

    struct Key {
        std::string keyid;
        std::string publicKey;  // 32 raw bytes
    };
    std::vector<Key> keys;

    // False with error naming the fault when the text is unusable: not JSON, no "keys" array, no
    // key at all, an entry without a keyid text, or a key that is not 32 bytes of Base64.
    static bool TryParse(std::string_view text, ReleaseTrust& out, std::string& error);
    // The file's JSON text, indented, ending in a line feed.
    std::string ToJson() const;
    // The key id velmo-release gives a public key: the first 16 hex digits of its SHA-256.
    static std::string KeyIdOf(std::string_view publicKey);

    // The envelope carries the manifest's payload type and at least one signature whose keyid is
    // trusted and which verifies under that key; keyid is then the signer's. False with error
    // saying what was wrong.
    bool TryVerify(const ReleaseEnvelope& envelope, std::string& keyid, std::string& error) const;
};

}  // namespace Velmo::AOT
