// velmo-release driven in-process on real files in a temporary folder: the key it makes, the site
// it lays out, what it refuses before writing anything, and what verify finds wrong.
#include "Tools/Release/ReleaseTool.h"

#include "Engine/Util/Crypto.h"
#include "Scripts/AOT/Version/ReleaseEnvelope.h"
#include "Scripts/AOT/Version/ReleaseTrust.h"
#include "Scripts/AOT/Version/VelmoVersionManifest.h"
#include "tests/Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace Velmo::Tools {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Engine::Testing::ReadWholeFile;
using Engine::Testing::WriteWholeFile;

struct Result {
    int status = -1;
    std::string out, err;
};

Result RunTool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Result r;
    r.status = ReleaseTool::Run(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

class ReleaseToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteWholeFile(In("build/Velmo.HotUpdate.so"), "module image");
        WriteWholeFile(In("build/A.aotmeta"), "metadata A");
        WriteWholeFile(In("build/B.aotmeta"), "metadata B");
    }
    std::string In(std::string_view relative) const { return _dir.File(relative); }
    fs::path Site() const { return In("site"); }

    // A publish of code 2 for shell 1.0.0 on android, with both metadata files, plus extra args.
    std::vector<std::string> PublishArgs(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"publish",       "--site",         Site().string(), "--assembly",
                                         In("build/Velmo.HotUpdate.so"),    "--aot-meta",    In("build/A.aotmeta"),
                                         "--aot-meta",    In("build/B.aotmeta"), "--app-version", "1.0.0",
                                         "--code-version", "2",             "--platform",    "android"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // keygen into keys/<name>; the key id.
    std::string Keygen(const std::string& name) const {
        const Result r = RunTool({"keygen", "--out", In("keys/" + name)});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out.substr(std::string("keyid: ").size(), 16);
    }
    std::string Key(const std::string& name) const { return In("keys/" + name + "/release-private-key.pem"); }
    std::string Trust(const std::string& name) const { return In("keys/" + name + "/release-keys.json"); }
    fs::path Code() const { return Site() / "cdn/android/1.0.0.0.2/code"; }

    Engine::Testing::TempDir _dir;
};

TEST_F(ReleaseToolTest, KeygenWritesAnOwnerOnlyKeyAndTheTrustEntryAndNeverOverwrites) {
    const Result r = RunTool({"keygen", "--out", In("keys/a")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pem = ReadWholeFile(Key("a"));
    // A PEM file; that it holds the private key is shown by deriving the public key from it below.
    ASSERT_THAT(pem, StartsWith("-----BEGIN "));
    EXPECT_EQ(fs::status(Key("a")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("PRIVATE KEY")));
    EXPECT_THAT(r.out + r.err, ::testing::Not(HasSubstr(pem.substr(28, 32))));

    AOT::ReleaseTrust trust;
    std::string error;
    ASSERT_TRUE(AOT::ReleaseTrust::TryParse(ReadWholeFile(Trust("a")), trust, error)) << error;
    ASSERT_EQ(trust.keys.size(), 1u);
    std::string publicKey;
    ASSERT_TRUE(Engine::Crypto::Ed25519PublicKeyOf(pem, publicKey));
    EXPECT_EQ(trust.keys[0].publicKey, publicKey);
    EXPECT_THAT(r.out, StartsWith("keyid: " + trust.keys[0].keyid + "\n"));

    const Result again = RunTool({"keygen", "--out", In("keys/a")});
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, StartsWith("velmo-release keygen: refusing to overwrite "));
    EXPECT_EQ(ReadWholeFile(Key("a")), pem);
}

TEST_F(ReleaseToolTest, PublishLaysOutASignedSiteThatVerifies) {
    const std::string keyid = Keygen("a");
    const Result r = RunTool(PublishArgs({"--key", Key("a"), "--res-version", "3"}));
    ASSERT_EQ(r.status, 0) << r.err;

    const fs::path code = Site() / "cdn/android/1.0.0.3.2/code";
    EXPECT_EQ(ReadWholeFile(code / "Velmo.HotUpdate.dll"), "module image");
    EXPECT_EQ(ReadWholeFile(code / "AOT/A.aotmeta"), "metadata A");
    EXPECT_EQ(ReadWholeFile(code / "AOT/B.aotmeta"), "metadata B");
    for (const auto& entry : fs::recursive_directory_iterator(Site()))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();

    AOT::ReleaseEnvelope envelope;
    std::string error;
    ASSERT_TRUE(AOT::ReleaseEnvelope::TryRead(ReadWholeFile(Site() / "api/v1/version"), envelope, error)) << error;
    ASSERT_EQ(envelope.signatures.size(), 1u);
    EXPECT_EQ(envelope.signatures[0].keyid, keyid);
    const AOT::VelmoVersionManifest m = AOT::VelmoVersionManifest::FromJson(envelope.payload);
    EXPECT_EQ(m.fullVersion, "1.0.0.3.2_android");
    EXPECT_EQ(m.cdnBase, "");
    EXPECT_EQ(m.code.hash, Engine::Crypto::Sha256Hex("module image"));
    EXPECT_EQ(m.code.aotMeta, (std::vector<std::string>{"A.aotmeta", "B.aotmeta"}));
    EXPECT_EQ(m.code.aotMetaSha256, (std::vector<std::string>{Engine::Crypto::Sha256Hex("metadata A"),
                                                              Engine::Crypto::Sha256Hex("metadata B")}));
    EXPECT_THAT(r.out, HasSubstr("release: 1.0.0.3.2_android\nanswer: api/v1/version signed by " + keyid + "\n"));
    EXPECT_THAT(r.out, HasSubstr("file: cdn/android/1.0.0.3.2/code/Velmo.HotUpdate.dll " +
                                 Engine::Crypto::Sha256Hex("module image") + "\n"));
    EXPECT_THAT(r.out, HasSubstr("player 1.0.0: runs code 2 "));

    const Result verified = RunTool({"verify", "--site", Site().string(), "--trust", Trust("a")});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "ok: 1.0.0.3.2_android signed by " + keyid + "\n");
}

TEST_F(ReleaseToolTest, PublishSaysWhatAPlayerOnAnotherShellDoes) {
    struct Case {
        std::vector<std::string> extra;
        const char* line;
    } cases[] = {
        {{"--player-shell", "0.9.0"},
         "player 0.9.0: stops: its shell is older than the release's 1.0.0; no full package is offered"},
        {{"--player-shell", "1.1.0"}, "player 1.1.0: runs its packaged code: the release is for shell 1.0.0"},
        {{"--min-app-version", "1.0.0", "--player-shell", "0.9.0", "--package-url", "https://dl.example/v.apk"},
         "player 0.9.0: must install a full package; full package at https://dl.example/v.apk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Result r = RunTool(PublishArgs(c.extra));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(std::string(c.line) + "\n"));
        EXPECT_THAT(r.out, HasSubstr("answer: api/v1/version unsigned\n"));
    }
    // No device is on a code version below 0, so code 0 is never fetched: the packaged code runs.
    std::vector<std::string> args = PublishArgs();
    *(std::find(args.begin(), args.end(), "--code-version") + 1) = "0";
    const Result zero = RunTool(args);
    ASSERT_EQ(zero.status, 0) << zero.err;
    EXPECT_THAT(zero.out, HasSubstr("player 1.0.0: runs its packaged code (code version 0 is never downloaded); "
                                    "packaged content\n"));
}

TEST_F(ReleaseToolTest, PublishRefusesUnsafeOrInconsistentInputBeforeWritingAnything) {
    Keygen("a");
    WriteWholeFile(Site() / "keys/release-private-key.pem", ReadWholeFile(Key("a")));
    WriteWholeFile(In("build/dup/A.aotmeta"), "another A");
    const auto replace = [this](std::string option, std::string value) {
        std::vector<std::string> args = PublishArgs();
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == option) args[i + 1] = value;
        return args;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* error;
    } cases[] = {
        {"missing assembly", replace("--assembly", In("build/none.so")), 1, "assembly not found: "},
        {"missing metadata", replace("--aot-meta", In("build/none.aotmeta")), 1, "metadata file not found: "},
        {"metadata named ..", replace("--aot-meta", In("build/..")), 1, "metadata file name is not usable: "},
        {"two metadata files of one name", PublishArgs({"--aot-meta", In("build/dup/A.aotmeta")}), 1,
         "two metadata files are named A.aotmeta"},
        {"shell version of two numbers", replace("--app-version", "1.0"), 1, "--app-version is not a shell version"},
        {"shell version the player never writes", replace("--app-version", "01.0.0"), 1,
         "--app-version must be written 1.0.0"},
        {"negative code version", replace("--code-version", "-1"), 1, "--code-version is not a version number"},
        {"code version beyond 32 bits", replace("--code-version", "2147483648"), 1, "--code-version is not a version"},
        {"platform with a path in it", replace("--platform", "../android"), 1, "--platform must be lower-case"},
        {"package address that is not http", PublishArgs({"--package-url", "javascript:alert(1)"}), 1,
         "--package-url must be an http:// or https:// address"},
        {"private key inside the site", PublishArgs({"--key", (Site() / "keys/release-private-key.pem").string()}), 1,
         "the private key lies inside the site"},
        {"a key that is no key", PublishArgs({"--key", In("build/A.aotmeta")}), 1,
         "--key is not an Ed25519 private key"},
        {"no platform", replace("--platform", ""), 1, "--platform is required"},
        {"unknown option", PublishArgs({"--sign"}), 2, "unknown option --sign"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(r.err, StartsWith(std::string("velmo-release publish: ") + c.error));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(Site() / "api")) << "something was written";
        EXPECT_FALSE(fs::exists(Site() / "cdn")) << "something was written";
    }
}

TEST_F(ReleaseToolTest, VerifySaysWhatIsWrongWithASite) {
    Keygen("a");
    Keygen("b");
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* error;
    } cases[] = {
        {"metadata file changed on the server", [&] { WriteWholeFile(Code() / "AOT/B.aotmeta", "metadata C"); },
         "cdn/android/1.0.0.0.2/code: AOT/B.aotmeta does not match aotMetaSha256"},
        {"assembly missing", [&] { fs::remove(Code() / "Velmo.HotUpdate.dll"); },
         "cdn/android/1.0.0.0.2/code: Velmo.HotUpdate.dll is missing"},
        {"signed by a key the trust file lacks", [&] { RunTool(PublishArgs({"--key", Key("b")})); },
         "the version answer's signature: no signature by a trusted key"},
        {"unsigned", [&] { RunTool(PublishArgs()); }, "the version answer is not signed"},
        {"payload changed after signing",
         [&] {
             AOT::ReleaseEnvelope envelope;
             std::string error;
             AOT::ReleaseEnvelope::TryRead(ReadWholeFile(Site() / "api/v1/version"), envelope, error);
             envelope.payload += " ";
             WriteWholeFile(Site() / "api/v1/version", envelope.ToJson());
         },
         "the version answer's signature: the signature by a trusted key does not verify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Site());
        ASSERT_EQ(RunTool(PublishArgs({"--key", Key("a")})).status, 0);
        c.damage();
        const Result r = RunTool({"verify", "--site", Site().string(), "--trust", Trust("a")});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, StartsWith(std::string("velmo-release verify: ") + c.error));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    WriteWholeFile(In("keys/broken.json"), R"({"keys":[]})");
    const Result r = RunTool({"verify", "--site", Site().string(), "--trust", In("keys/broken.json")});
    EXPECT_EQ(r.err, "velmo-release verify: trust file is unusable: it holds no key\n");
}

TEST(ReleaseTool, HelpOnEveryLevelAndUsageErrors) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"keygen", "--help"},
                                          {"publish", "--help"}, {"verify", "--help"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = RunTool(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.out, StartsWith("usage: velmo-release"));
        EXPECT_EQ(r.err, "");
    }
    const Result none = RunTool({});
    EXPECT_EQ(none.status, 2);
    EXPECT_THAT(none.err, StartsWith("usage: velmo-release"));
    const Result unknown = RunTool({"sign"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "velmo-release: unknown command sign (velmo-release --help lists them)\n");
}

}  // namespace
}  // namespace Velmo::Tools
