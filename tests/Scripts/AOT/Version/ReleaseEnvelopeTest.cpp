// The signed version answer: the envelope's pre-authentication encoding, its reader's refusals,
// and verification against the trust file's keys.
#include "Scripts/AOT/Version/ReleaseEnvelope.h"
#include "Scripts/AOT/Version/ReleaseTrust.h"

#include "Engine/Util/Crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace Velmo::AOT {
namespace {

using Engine::Crypto::Base64Encode;

// The encoding puts a decimal length before each field, so no type and payload pair can be read as
// a different pair with the same bytes. In the second check "application/x" gives 13, and the
// payload is 9 characters but counts as 10 because é takes two bytes.
TEST(ReleaseEnvelope, PreAuthEncodingCountsBytesOfTypeAndRawPayload) {
    EXPECT_EQ(ReleaseEnvelope::PreAuthEncoding("t", ""), "DSSEv1 1 t 0 ");
    // Multi-byte UTF-8 counts in bytes, not characters.
    EXPECT_EQ(ReleaseEnvelope::PreAuthEncoding("application/x", "{\"a\":\"é\"}"),
              "DSSEv1 13 application/x 10 {\"a\":\"é\"}");
}

// Each text breaks one rule and keeps the members before it valid, so the reader has to get as far
// as the broken member. The fault is a fragment of the message that names that member, which shows
// that the refusal came from the intended check.
TEST(ReleaseEnvelope, ReaderRefusesMalformedEnvelopes) {
    const std::string payload = Base64Encode("{}");
    // 64 bytes is the length of an Ed25519 signature. With a well-formed sig, the numeric keyid is
    // the only thing wrong in its case.
    const std::string sig = Base64Encode(std::string(64, 'x'));
    struct Case {
        const char* name;
        std::string text;
        const char* fault;
    } cases[] = {
        {"not JSON", "{", "not a JSON object"},
        {"an array", "[]", "not a JSON object"},
        {"no payloadType", R"({"payload":")" + payload + R"(","signatures":[]})", "payloadType"},
        {"payloadType a number", R"({"payloadType":1,"payload":")" + payload + R"(","signatures":[]})", "payloadType"},
        {"no payload", R"({"payloadType":"t","signatures":[]})", "payload"},
        {"payload not Base64", R"({"payloadType":"t","payload":"e30*","signatures":[]})", "\"payload\" is not Base64"},
        {"no signatures", R"({"payloadType":"t","payload":")" + payload + R"("})", "signatures"},
        {"empty signatures", R"({"payloadType":"t","payload":")" + payload + R"(","signatures":[]})", "no signature"},
        {"signature not an object", R"({"payloadType":"t","payload":")" + payload + R"(","signatures":["x"]})",
         "not a JSON object"},
        {"keyid a number",
         R"({"payloadType":"t","payload":")" + payload + R"(","signatures":[{"keyid":7,"sig":")" + sig + R"("}]})",
         "keyid"},
        {"sig missing", R"({"payloadType":"t","payload":")" + payload + R"(","signatures":[{"keyid":"k"}]})", "sig"},
        {"sig not Base64",
         R"({"payloadType":"t","payload":")" + payload + R"(","signatures":[{"keyid":"k","sig":"!!"}]})",
         "\"sig\" is not Base64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseEnvelope envelope;
        // A marker for the output: a refused read has to leave the caller's envelope as it was, so
        // a half-read answer is never mistaken for a complete one.
        envelope.payloadType = "untouched";
        std::string error;
        EXPECT_FALSE(ReleaseEnvelope::TryRead(c.text, envelope, error));
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
        EXPECT_EQ(envelope.payloadType, "untouched");
    }
}

// Gives each test a new key pair, a trust list holding just that public key, and an envelope
// signed with its private half. Tests alter copies of the envelope, so whatever is refused can be
// traced to the alteration.
class SignedAnswer : public ::testing::Test {
protected:
    void SetUp() override {
        _key = Engine::Crypto::Ed25519Generate();
        _keyid = ReleaseTrust::KeyIdOf(_key.publicKey);
        // The id stored here must be the one the envelope is signed under, because verification
        // looks a signature's key up by keyid.
        _trust.keys.push_back({_keyid, _key.publicKey});
        _envelope.payloadType = std::string(ReleaseEnvelope::ManifestPayloadType);
        _envelope.payload = R"({"appVersion":"1.0.0"})";
        std::string error;
        // Signing comes after the type and payload are set, because the signature covers their
        // values at this moment. Changing the payload later makes it stop verifying.
        ASSERT_TRUE(_envelope.TryAddSignature(_keyid, _key.privateKeyPem, error)) << error;
    }
    // Drops the id of the key that matched, for tests that need just the verdict and the error
    // text.
    bool Verify(const ReleaseEnvelope& envelope, std::string& error) const {
        std::string keyid;
        return _trust.TryVerify(envelope, keyid, error);
    }

    Engine::Crypto::Ed25519KeyPair _key;
    std::string _keyid;
    ReleaseTrust _trust;
    ReleaseEnvelope _envelope;
};

TEST_F(SignedAnswer, WrittenEnvelopeReadsBackAndVerifiesUnderTheTrustedKey) {
    ReleaseEnvelope read;
    std::string error;
    ASSERT_TRUE(ReleaseEnvelope::TryRead(_envelope.ToJson(), read, error)) << error;
    EXPECT_EQ(read.payload, _envelope.payload);
    std::string keyid;
    EXPECT_TRUE(_trust.TryVerify(read, keyid, error)) << error;
    // The id reported back tells the caller which trusted key vouched for the answer.
    EXPECT_EQ(keyid, _keyid);
    // Readers take the URL-safe alphabet without padding too.
    const auto unpaddedUrlSafe = [](std::string text) {
        // The URL-safe alphabet differs from the standard one in two characters: '-' stands for
        // '+' and '_' for '/'.
        for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
        text.erase(std::remove(text.begin(), text.end(), '='), text.end());
        return text;
    };
    // The JSON is put together by hand so that the converted text goes in as it is. Both values
    // really lose padding: the payload is 22 bytes and the signature 64, each one more than a
    // multiple of three, so each standard encoding ends in "==".
    const std::string urlSafe = R"({"payloadType":")" + _envelope.payloadType + R"(","payload":")" +
                                unpaddedUrlSafe(Base64Encode(_envelope.payload)) + R"(","signatures":[{"keyid":")" +
                                _keyid + R"(","sig":")" + unpaddedUrlSafe(Base64Encode(_envelope.signatures[0].sig)) +
                                R"("}]})";
    ASSERT_TRUE(ReleaseEnvelope::TryRead(urlSafe, read, error)) << error;
    // Verifying again shows that decoding gave back the exact signed bytes, which a successful
    // read alone would not prove.
    EXPECT_TRUE(_trust.TryVerify(read, keyid, error)) << error;
}

TEST_F(SignedAnswer, VerificationRefusesWhatTheTrustedKeyDidNotSign) {
    const Engine::Crypto::Ed25519KeyPair stranger = Engine::Crypto::Ed25519Generate();
    struct Case {
        const char* name;
        // Edits a copy of the correctly signed envelope just before it is verified.
        std::function<void(ReleaseEnvelope&)> change;
        const char* fault;
    } cases[] = {
        {"payload changed after signing", [](ReleaseEnvelope& e) { e.payload += " "; }, "does not verify"},
        {"other payload type", [](ReleaseEnvelope& e) { e.payloadType = "application/json"; }, "payloadType"},
        {"unknown key id", [](ReleaseEnvelope& e) { e.signatures[0].keyid = "someone"; }, "signed by: someone"},
        {"trusted key id, other key's signature",
         [&](ReleaseEnvelope& e) {
             std::string error;
             ReleaseEnvelope resigned = e;
             // The good signature has to go first. If it stayed, the envelope would still verify,
             // since one good signature is enough.
             resigned.signatures.clear();
             // Signs with the stranger's private key but claims the trusted id, so the key lookup
             // succeeds and the refusal has to come from the signature check itself.
             ASSERT_TRUE(resigned.TryAddSignature(_keyid, stranger.privateKeyPem, error));
             e.signatures = resigned.signatures;
         },
         "does not verify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseEnvelope envelope = _envelope;
        c.change(envelope);
        std::string error;
        EXPECT_FALSE(Verify(envelope, error));
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    }
    // One good signature among others is enough.
    ReleaseEnvelope envelope = _envelope;
    // The unknown signer goes in front, so verification must carry on past an entry it cannot use
    // to reach the good one.
    envelope.signatures.insert(envelope.signatures.begin(), {"someone", std::string(64, 'x')});
    std::string error;
    EXPECT_TRUE(Verify(envelope, error)) << error;
}

TEST(ReleaseTrust, FileRoundTripsAndUnusableFilesAreRefused) {
    ReleaseTrust trust;
    // 32 bytes is the length of an Ed25519 public key, and the two fill bytes differ so that
    // swapped or repeated keys would show.
    trust.keys.push_back({"a", std::string(32, '\x01')});
    trust.keys.push_back({"b", std::string(32, '\x02')});
    ReleaseTrust read;
    std::string error;
    ASSERT_TRUE(ReleaseTrust::TryParse(trust.ToJson(), read, error)) << error;
    ASSERT_EQ(read.keys.size(), 2u);
    EXPECT_EQ(read.keys[1].keyid, "b");
    EXPECT_EQ(read.keys[1].publicKey, trust.keys[1].publicKey);

    // A valid encoded key, so that the case without a keyid is wrong in that one respect.
    const std::string key = Base64Encode(std::string(32, '\x01'));
    struct Case {
        const char* name;
        std::string text;
        const char* fault;
    } cases[] = {
        {"not JSON", "keys", ""},
        {"no keys member", "{}", "keys"},
        {"no key", R"({"keys":[]})", "no key"},
        {"no keyid", R"({"keys":[{"ed25519":")" + key + R"("}]})", "keyid"},
        {"31-byte key", R"({"keys":[{"keyid":"a","ed25519":")" + Base64Encode(std::string(31, 'k')) + R"("}]})",
         "32-byte"},
        {"key not Base64", R"({"keys":[{"keyid":"a","ed25519":"***"}]})", "32-byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ReleaseTrust::TryParse(c.text, read, error));
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace Velmo::AOT
