/*
 * Holds the public keys a package trusts and decides whether an envelope is signed by one of them.
 * TryParse admits a list only if each entry has a non-empty keyid and a key of the right decoded
 * length. TryVerify uses the keyid merely to pick candidate keys; the Ed25519 check over the
 * rebuilt pre-authentication bytes is what decides.
 */
#include "Scripts/AOT/Version/ReleaseTrust.h"

#include "Engine/Util/Crypto.h"
#include "Engine/Util/Json.h"

namespace Velmo::AOT {

bool ReleaseTrust::TryParse(std::string_view text, ReleaseTrust& out, std::string& error) {
    nlohmann::json doc;
    std::string parseError;
    if (!Engine::Json::TryParse(text, doc, &parseError) || !doc.is_object()) {
        error = parseError.empty() ? "not a JSON object" : parseError;
        return false;
    }
    const auto list = doc.find("keys");
    if (list == doc.end() || !list->is_array()) {
        error = "member \"keys\" is missing or not an array";
        return false;
    }
    ReleaseTrust trust;
    for (const nlohmann::json& entry : *list) {
        const auto keyid = entry.is_object() ? entry.find("keyid") : entry.end();
        // An empty keyid must be refused: ReleaseEnvelope::TryRead leaves the keyid empty for a
        // signature that names no key, and TryVerify would then match it to such an entry.
        if (!entry.is_object() || keyid == entry.end() || !keyid->is_string() ||
            keyid->get_ref<const std::string&>().empty()) {
            error = "a key has no keyid";
            return false;
        }
        Key key{keyid->get<std::string>(), {}};
        const auto value = entry.find("ed25519");
        if (value == entry.end() || !value->is_string() ||
            !Engine::Crypto::Base64DecodeAnyAlphabet(value->get_ref<const std::string&>(), key.publicKey) ||
            key.publicKey.size() != Engine::Crypto::Ed25519PublicKeySize) {
            error = "key " + key.keyid + " is not a 32-byte Ed25519 public key";
            return false;
        }
        trust.keys.push_back(std::move(key));
    }
    if (trust.keys.empty()) {
        error = "it holds no key";
        return false;
    }
    out = std::move(trust);
    return true;
}

std::string ReleaseTrust::ToJson() const {
    nlohmann::ordered_json doc;
    doc["keys"] = nlohmann::ordered_json::array();
    for (const Key& key : keys)
        doc["keys"].push_back({{"keyid", key.keyid}, {"ed25519", Engine::Crypto::Base64Encode(key.publicKey)}});
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string ReleaseTrust::KeyIdOf(std::string_view publicKey) {
    // Sixteen hex digits are the first 8 bytes of the digest. TryVerify compares key ids as text
    // and does not recompute them, so a trust file may use other ids.
    return Engine::Crypto::Sha256Hex(publicKey).substr(0, 16);
}

bool ReleaseTrust::TryVerify(const ReleaseEnvelope& envelope, std::string& keyid, std::string& error) const {
    // Tested before the signatures, so that a validly signed payload of another type is not taken
    // for a manifest.
    if (envelope.payloadType != ReleaseEnvelope::ManifestPayloadType) {
        error = "payloadType is not " + std::string(ReleaseEnvelope::ManifestPayloadType);
        return false;
    }
    const std::string signedBytes = ReleaseEnvelope::PreAuthEncoding(envelope.payloadType, envelope.payload);
    bool trustedKeySeen = false;
    std::string seen;
    for (const ReleaseEnvelope::Signature& signature : envelope.signatures) {
        if (!seen.empty()) seen += ", ";
        seen += signature.keyid.empty() ? "(none)" : signature.keyid;
        // The search goes on after a failed check: two keys sharing a keyid are both tried, and a
        // bad signature does not hide a good one later in the list.
        for (const Key& key : keys) {
            if (key.keyid != signature.keyid) continue;
            trustedKeySeen = true;
            if (Engine::Crypto::Ed25519Verify(key.publicKey, signedBytes, signature.sig)) {
                keyid = key.keyid;
                return true;
            }
        }
    }
    error = trustedKeySeen ? "the signature by a trusted key does not verify"
                           : "no signature by a trusted key (signed by: " + seen + ")";
    return false;
}

}  // namespace Velmo::AOT
