// Where the player finds the package's trust file, and what it makes of one it cannot read: only
// a file that is really absent leaves the boot unverified; anything else refuses every answer.
#include "Scripts/AOT/Boot/ReleaseVerification.h"

#include "Engine/Core/Application.h"
#include "Engine/Util/Crypto.h"
#include "Scripts/AOT/Version/ReleaseTrust.h"
#include "tests/Scripts/AOT/Boot/PackagedDataFixture.h"
#include "tests/Support/LoopbackServer.h"

#include <gmock/gmock.h>

namespace Velmo::AOT {
namespace {

using ::testing::StartsWith;

std::string TrustText() {
    ReleaseTrust trust;
    trust.keys.push_back({"k", Engine::Crypto::Ed25519Generate().publicKey});
    return trust.ToJson();
}

class ReleaseVerificationTest : public Testing::PackagedDataFixture {
protected:
    // Loads the trust file and opens a plain manifest: "" when it passes, else the fault.
    std::string OpenPlainAnswer() {
        EXPECT_TRUE(RunToEnd(ReleaseVerification::LoadTrust()));
        std::string manifest, fault;
        return ReleaseVerification::TryOpenAnswer("{}", manifest, fault) ? "" : fault;
    }
};

TEST_F(ReleaseVerificationTest, TrustFileInThePackagedFolderIsEnforcedAndItsAbsenceIsNot) {
    EXPECT_EQ(OpenPlainAnswer(), "");
    EXPECT_FALSE(ReleaseVerification::IsEnforced());

    WritePackaged(ReleaseTrust::FileName, "\xEF\xBB\xBF" + TrustText());
    EXPECT_EQ(OpenPlainAnswer(), "the answer is not a signed envelope");
    EXPECT_TRUE(ReleaseVerification::IsEnforced());

    WritePackaged(ReleaseTrust::FileName, "{\"keys\":[]}");
    EXPECT_EQ(OpenPlainAnswer(), "release-keys.json is unusable: it holds no key");
    EXPECT_TRUE(_log.Contains("[ReleaseVerification] 受信任发布公钥文件不可用，拒绝所有版本清单: release-keys.json is unusable: it holds no key",
                              Engine::LogType::Error));
}

TEST_F(ReleaseVerificationTest, TrustFileBehindAUrlCountsAsAbsentOnlyWhenNotFound) {
    Engine::Testing::LoopbackServer server;
    Engine::Application::SetPackagedDataFolder(server.BaseUrl() + "/pkg");
    struct Case {
        int status;
        std::string body;
        const char* fault;  // "" when a plain answer passes
    } cases[] = {
        {404, "", ""},
        {500, "down", "release-keys.json cannot be read: "},
        {200, TrustText(), "the answer is not a signed envelope"},
        {200, "<html>", "release-keys.json is unusable: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.Respond("GET", "/pkg/release-keys.json", c.status, c.body);
        const std::string fault = OpenPlainAnswer();
        if (*c.fault == '\0')
            EXPECT_EQ(fault, "");
        else
            EXPECT_THAT(fault, StartsWith(c.fault));
    }
}

}  // namespace
}  // namespace Velmo::AOT
