/*
 * Converts a signing envelope between JSON text and raw bytes, and signs it. TryRead decodes the
 * Base64 members, so payload and sig hold raw bytes in memory, and ToJson encodes them again.
 * TryAddSignature signs the bytes that PreAuthEncoding builds from payloadType and payload, so
 * both must be set before it is called; changing either afterwards leaves the existing signatures
 * covering other bytes. Reading checks form only: whether a signature verifies is left to
 * ReleaseTrust.
 */
#include "Scripts/AOT/Version/ReleaseEnvelope.h"

#include "Engine/Util/Crypto.h"
#include "Engine/Util/Json.h"

namespace Velmo::AOT {

namespace {

using Json = nlohmann::json;

bool ReadBase64Member(const Json& object, const char* name, std::string& out, std::string& error) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        error = std::string("member \"") + name + "\" is missing or not a string";
        return false;
    }
    if (!Engine::Crypto::Base64DecodeAnyAlphabet(it->get_ref<const std::string&>(), out)) {
        error = std::string("member \"") + name + "\" is not Base64";
        return false;
    }
    return true;
}

}  // namespace

// The lengths count bytes, not characters, and fix where each field ends, so a space inside a
// field cannot shift the boundary. Type "ab" with payload "xyz" gives "DSSEv1 2 ab 3 xyz".
std::string ReleaseEnvelope::PreAuthEncoding(std::string_view payloadType, std::string_view payload) {
    std::string out = "DSSEv1 ";
    out += std::to_string(payloadType.size());
    out += ' ';
    out += payloadType;
    out += ' ';
    out += std::to_string(payload.size());
    out += ' ';
    out += payload;
    return out;
}

bool ReleaseEnvelope::LooksLikeEnvelope(std::string_view text) {
    // The payload's type and the signatures are not looked at, so true here does not mean that
    // TryRead will succeed.
    Json doc;
    return Engine::Json::TryParse(text, doc) && doc.is_object() && doc.contains("payload");
}

bool ReleaseEnvelope::TryRead(std::string_view text, ReleaseEnvelope& out, std::string& error) {
    Json doc;
    if (!Engine::Json::TryParse(text, doc) || !doc.is_object()) {
        error = "the envelope is not a JSON object";
        return false;
    }
    // Filled locally and moved to out only at the end, so a failed read leaves the caller's value
    // as it was.
    ReleaseEnvelope envelope;
    const auto type = doc.find("payloadType");
    if (type == doc.end() || !type->is_string()) {
        error = "member \"payloadType\" is missing or not a string";
        return false;
    }
    envelope.payloadType = type->get<std::string>();
    if (!ReadBase64Member(doc, "payload", envelope.payload, error)) return false;
    const auto sigs = doc.find("signatures");
    if (sigs == doc.end() || !sigs->is_array()) {
        error = "member \"signatures\" is missing or not an array";
        return false;
    }
    for (const Json& entry : *sigs) {
        if (!entry.is_object()) {
            error = "a signature is not a JSON object";
            return false;
        }
        Signature signature;
        // DSSE lets keyid be absent; such a signature names no key and so matches no trusted one.
        if (const auto keyid = entry.find("keyid"); keyid != entry.end() && !keyid->is_null()) {
            if (!keyid->is_string()) {
                error = "a signature's keyid is not a string";
                return false;
            }
            signature.keyid = keyid->get<std::string>();
        }
        if (!ReadBase64Member(entry, "sig", signature.sig, error)) return false;
        envelope.signatures.push_back(std::move(signature));
    }
    if (envelope.signatures.empty()) {
        error = "the envelope holds no signature";
        return false;
    }
    out = std::move(envelope);
    return true;
}

std::string ReleaseEnvelope::ToJson() const {
    nlohmann::ordered_json doc;
    doc["payloadType"] = payloadType;
    doc["payload"] = Engine::Crypto::Base64Encode(payload);
    doc["signatures"] = nlohmann::ordered_json::array();
    for (const Signature& s : signatures)
        doc["signatures"].push_back({{"keyid", s.keyid}, {"sig", Engine::Crypto::Base64Encode(s.sig)}});
    // The replace handler turns ill-formed UTF-8 in payloadType or a keyid into U+FFFD instead of
    // throwing; payload and sig are already plain ASCII as Base64.
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool ReleaseEnvelope::TryAddSignature(std::string_view keyid, std::string_view privateKeyPem, std::string& error) {
    Signature signature;
    signature.keyid = std::string(keyid);
    // The signature goes into the local entry first, so a refused key leaves signatures unchanged.
    if (!Engine::Crypto::Ed25519Sign(privateKeyPem, PreAuthEncoding(payloadType, payload), signature.sig)) {
        error = "the key is not an Ed25519 private key";
        return false;
    }
    signatures.push_back(std::move(signature));
    return true;
}

}  // namespace Velmo::AOT
