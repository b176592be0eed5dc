/*
 * Checks the hashing, Base64, signature and id helpers against fixed answers, round trips and
 * inputs they must refuse. Decoding, parsing and signing report failure through their return value
 * and hand the result back through an output argument. The Base64 tests also require that argument
 * to stay as it was after a failure. One test forks the process to show that parent and child
 * don't hand out the same id.
 */
#include "Engine/Util/Crypto.h"
#include "Engine/Util/Guid.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

using namespace Engine;

TEST(Crypto, Sha256MatchesKnownDigestsWholeAndStreamed) {
    EXPECT_EQ(Crypto::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Crypto::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Crypto::Sha256Stream stream;
    // Cutting the input at any other point than its end must not change the digest.
    stream.Update("a");
    stream.Update("bc");
    EXPECT_EQ(Crypto::ToHex(stream.Final()), Crypto::Sha256Hex("abc"));
}

TEST(Crypto, Base64RoundTripsAndRejectsMalformedText) {
    struct Case {
        // The lengths cover two, one and no padding characters. The last entry gives its size
        // explicitly, since a plain literal would end at the zero byte.
        std::string plain, encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xFF", 2), "AP8="}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(Crypto::Base64Encode(c.plain), c.encoded);
        std::string decoded;
        ASSERT_TRUE(Crypto::Base64Decode(c.encoded, decoded));
        EXPECT_EQ(decoded, c.plain);
    }
    std::string out = "untouched";
    // In turn: incomplete padding, a lone character carrying only 6 of the 8 bits of a byte, data
    // after padding, a line break, and a character outside the alphabet.
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm*v"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Crypto::Base64Decode(bad, out));
    }
    EXPECT_EQ(out, "untouched");
}

TEST(Guid, TextFormsAndParsing) {
    Guid g = Guid::NewGuid();
    std::string n = g.ToString('N'), d = g.ToString('D');
    EXPECT_EQ(n.size(), 32u);
    EXPECT_EQ(d.size(), 36u);
    EXPECT_EQ(d[8], '-');
    EXPECT_EQ(d[14], '4');  // version 4
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos);
    Guid back;
    ASSERT_TRUE(Guid::TryParse(d, back));
    EXPECT_EQ(back, g);
    ASSERT_TRUE(Guid::TryParse(n, back));
    EXPECT_EQ(back, g);
    // 31 digits, one too few; the next case has the right length but starts with two non-hex
    // characters.
    EXPECT_FALSE(Guid::TryParse(n.substr(1), back));
    EXPECT_FALSE(Guid::TryParse("zz" + n.substr(2), back));
    EXPECT_TRUE(Guid().IsEmpty());

    // A set drops duplicates, so its size reaches 1000 only if no id repeats.
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) seen.insert(Guid::NewGuid().ToString('N'));
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Guid, ForkedChildNeverRepeatsItsParentsIds) {
    Guid::NewGuid();  // fill this thread's block before forking
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    // The child gets a copy of the parent's memory, including ids prepared but not yet used.
    // Handing out the next one on both sides would give equal ids.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string id = Guid::NewGuid().ToString('N');
        (void)!::write(pipefd[1], id.data(), id.size());
        ::_exit(0);
    }
    std::string parentId = Guid::NewGuid().ToString('N');
    char buf[32];
    // The 'N' form is 32 characters sent without a terminator, so the string below is built with
    // its length. So short a pipe write is atomic, and one read gets it whole.
    ASSERT_EQ(::read(pipefd[0], buf, sizeof buf), 32);
    ::waitpid(child, nullptr, 0);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    EXPECT_NE(std::string(buf, 32), parentId);
}

TEST(Crypto, Base64ReadsBothAlphabetsWithOrWithoutPadding) {
    // The 24 bits split into the 6-bit values 62, 63, 62, 63, the two positions where the
    // alphabets differ.
    const std::string bytes("\xFB\xFF\xBF", 3);  // "+/+/" in the standard alphabet
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {{"+/+/", bytes}, {"-_-_", bytes}, {"Zg==", "f"}, {"Zg", "f"}, {"Zm8", "fo"}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string decoded;
        ASSERT_TRUE(Crypto::Base64DecodeAnyAlphabet(c.text, decoded));
        EXPECT_EQ(decoded, c.expected);
    }
    // The first text mixes both alphabets. Padding may be left out entirely, but "Zg=" with half
    // of it is refused.
    for (const char* bad : {"+_", "Z", "Zg=", "Zg==Zg", "Zm 8", "Zm*v"}) {
        SCOPED_TRACE(bad);
        std::string out = "untouched";
        EXPECT_FALSE(Crypto::Base64DecodeAnyAlphabet(bad, out));
        EXPECT_EQ(out, "untouched");
    }
}

TEST(Crypto, Ed25519SignaturesVerifyOnlyForTheirKeyAndMessage) {
    const Crypto::Ed25519KeyPair pair = Crypto::Ed25519Generate();
    const Crypto::Ed25519KeyPair other = Crypto::Ed25519Generate();
    ASSERT_EQ(pair.publicKey.size(), 32u);
    std::string publicKey;
    // The private key alone is enough to recover the public one.
    ASSERT_TRUE(Crypto::Ed25519PublicKeyOf(pair.privateKeyPem, publicKey));
    EXPECT_EQ(publicKey, pair.publicKey);

    std::string sig;
    ASSERT_TRUE(Crypto::Ed25519Sign(pair.privateKeyPem, "message", sig));
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(Crypto::Ed25519Verify(pair.publicKey, "message", sig));
    EXPECT_FALSE(Crypto::Ed25519Verify(pair.publicKey, "messagE", sig));
    EXPECT_FALSE(Crypto::Ed25519Verify(other.publicKey, "message", sig));
    // A signature of 63 bytes, and then a key of 31, must give false like any mismatch.
    EXPECT_FALSE(Crypto::Ed25519Verify(pair.publicKey, "message", sig.substr(0, 63)));
    EXPECT_FALSE(Crypto::Ed25519Verify(pair.publicKey.substr(1), "message", sig));
    EXPECT_FALSE(Crypto::Ed25519Sign("not a key", "message", sig));
}
