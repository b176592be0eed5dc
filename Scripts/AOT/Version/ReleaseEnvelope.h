// The signed form of the version service's answer: a signing envelope (DSSE) whose payload is the
// manifest's exact bytes, signed with Ed25519 over the envelope's pre-authentication encoding.
// Read by the boot flow's answer check and the cached-release check, written by velmo-release.
// Base64 is written in the standard alphabet with padding and read in either alphabet, padded or
// not. A plain value; stateless operations, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Velmo::AOT {

class ReleaseEnvelope {
public:
    static constexpr std::string_view ManifestPayloadType = "application/vnd.velmo.version-manifest+json";

    struct Signature {
        std::string keyid;
        std::string sig;  // the raw signature bytes
    };

    std::string payloadType;
    std::string payload;  // the raw (decoded) payload bytes
    std::vector<Signature> signatures;

    // "DSSEv1" SP LEN(type) SP type SP LEN(payload) SP payload, LEN in decimal without leading zeros.
    static std::string PreAuthEncoding(std::string_view payloadType, std::string_view payload);

    // A JSON object with a "payload" member: the signed form, as opposed to a plain manifest.
    static bool LooksLikeEnvelope(std::string_view text);
    // Reads the envelope's JSON text. False with error naming the fault: not a JSON object, a
    // missing or wrongly typed member, Base64 that does not decode, no signatures at all.
    static bool TryRead(std::string_view text, ReleaseEnvelope& out, std::string& error);
    // The envelope's JSON text, one line.
    std::string ToJson() const;
    // Adds a signature over the pre-authentication encoding by the PEM private key. False with
    // error when the key text is not an Ed25519 private key (the key itself is never put in error).
    bool TryAddSignature(std::string_view keyid, std::string_view privateKeyPem, std::string& error);
};

}  // namespace Velmo::AOT
