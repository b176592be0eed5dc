/*
 * Checks how command line switches become a process role and stress client settings, and how the
 * start-up hook applies them. The first getter walks the arguments once and the result stays, so
 * each test sets its arguments before asking anything and needs fresh static state.
 * ApplyStressClientStartup then carries the uuid, name and server address into LocalPlayerIdentity
 * and PreferenceStore, but only for a stress client. The last test goes through the engine's full
 * start-up to check that this happens before a scene is built.
 */
#include "Scripts/AOT/Boot/VelmoRuntimeRole.h"

#include "Engine/Core/Application.h"
#include "Engine/Objects/SceneManager.h"
#include "Scripts/AOT/Boot/Internal/RuntimeRoleStartup.h"
#include "Scripts/AOT/Boot/LanHttp.h"
#include "Scripts/AOT/Boot/LocalPlayerIdentity.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using Engine::Application;
using Engine::PreferenceStore;
using Engine::Testing::LogCapture;
using Velmo::AOT::VelmoRuntimeRole;

namespace {

// One command line with the value expected from each getter. Rounds default to 1 and the profile
// to 0, so those numbers also mean "switch absent or rejected".
struct WalkCase {
    const char* label;
    std::vector<std::string> args;  // after the program path
    bool stress;
    std::string uuid, name, server, maint, statusFile;
    int rounds;
    int aiProfile;
};

// GoogleTest finds this by argument type and prints the label in failures instead of the raw bytes
// of the struct.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.label; }

class CommandLineWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(CommandLineWalk, StoresWhatTheSwitchesSay) {
    const WalkCase& c = GetParam();
    // A path that matches no switch takes the first place, so the listed arguments start at index
    // 1 as in a real launch.
    std::vector<std::string> args{"/opt/velmo/velmo-player"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Application::SetCommandLineArgs(args);

    EXPECT_EQ(VelmoRuntimeRole::IsStressClient(), c.stress);
    EXPECT_EQ(VelmoRuntimeRole::StressUuid(), c.uuid);
    EXPECT_EQ(VelmoRuntimeRole::StressName(), c.name);
    EXPECT_EQ(VelmoRuntimeRole::StressServer(), c.server);
    EXPECT_EQ(VelmoRuntimeRole::MaintBypass(), c.maint);
    EXPECT_EQ(VelmoRuntimeRole::StressStatusFile(), c.statusFile);
    EXPECT_EQ(VelmoRuntimeRole::StressRounds(), c.rounds);
    EXPECT_EQ(VelmoRuntimeRole::StressAiProfileId(), c.aiProfile);
}

// Text values keep their blanks, while integers may have blanks or a plus sign: " 7 " gives 7. A
// text switch takes the next argument whatever it is, so "-stressUuid -velmoStressClient" stores
// the flag as the uuid and the role stays off. An integer switch takes its value only if it
// parses: in "-stressAiProfile -stressUuid u2" the parse fails, "-stressUuid" is then examined as
// a switch and the uuid becomes u2. 2147483648 is one above the 32-bit maximum and leaves the
// default. Rounds of -3 are raised to 1, but a profile of -2 is kept.
INSTANTIATE_TEST_SUITE_P(
    VelmoRuntimeRole, CommandLineWalk,
    ::testing::Values(
        WalkCase{"Empty", {}, false, "", "", "", "", "", 1, 0},
        WalkCase{"AllSwitchesAnyCase",
                 {"-VELMOSTRESSCLIENT", "-StressUuid", " u1 ", "-stressname", "Bot 1", "-STRESSSERVER",
                  "http://h:1/", "-maintbypass", "tok", "-stressROUNDS", " 7 ", "-stressStatusFile", "stress/status.json",
                  "-stressAiProfile", "+4"},
                 true, " u1 ", "Bot 1", "http://h:1/", "tok", "stress/status.json", 7, 4},
        WalkCase{"ValueConsumedEvenWhenItIsTheFlag", {"-stressUuid", "-velmoStressClient"}, false,
                 "-velmoStressClient", "", "", "", "", 1, 0},
        WalkCase{"ValuedSwitchLastIsIgnored", {"-velmoStressClient", "-stressRounds"}, true, "", "", "", "", "", 1, 0},
        WalkCase{"BadIntegerLeavesValueToBeExamined", {"-stressRounds", "many", "-velmoStressClient"}, true, "", "", "",
                 "", "", 1, 0},
        WalkCase{"BadIntegerValueCanBeASwitch", {"-stressAiProfile", "-stressUuid", "u2"}, false, "u2", "", "", "", "",
                 1, 0},
        WalkCase{"OverflowFails", {"-stressRounds", "2147483648", "-stressAiProfile", "-2147483649"}, false, "", "", "",
                 "", "", 1, 0},
        WalkCase{"RoundsRaisedToOne", {"-stressRounds", "-3"}, false, "", "", "", "", "", 1, 0},
        WalkCase{"NegativeAiProfileKept", {"-stressAiProfile", "-2"}, false, "", "", "", "", "", 1, -2},
        WalkCase{"LaterValueWins", {"-stressUuid", "a", "-stressUuid", "b"}, false, "b", "", "", "", "", 1, 0},
        WalkCase{"UnknownArgumentsSkipped", {"-batchmode", "-stressServerX", "x", "-stressName", ""}, false, "", "", "",
                 "", "", 1, 0}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.label); });

TEST(VelmoRuntimeRole, ProgramPathIsExaminedLikeAnyArgument) {
    // The flag stands at index 0, so a walk that skipped the program path would miss it.
    Application::SetCommandLineArgs({"-velmoStressClient"});
    EXPECT_TRUE(VelmoRuntimeRole::IsStressClient());
}

TEST(VelmoRuntimeRole, CommandLineIsReadOnce) {
    Application::SetCommandLineArgs({"p"});
    // This first getter call fixes the result, which is why the new arguments below have no
    // effect.
    EXPECT_FALSE(VelmoRuntimeRole::IsStressClient());
    Application::SetCommandLineArgs({"p", "-velmoStressClient"});
    EXPECT_FALSE(VelmoRuntimeRole::IsStressClient());
}

TEST(VelmoRuntimeRole, StressClientLogsRawRoundsOnce) {
    LogCapture log;
    Application::SetCommandLineArgs(
        {"p", "-velmoStressClient", "-stressUuid", "u1", "-stressRounds", "0", "-stressServer", "http://s"});
    // The getter raises 0 to 1, while the log line shows the 0 that was given.
    EXPECT_EQ(VelmoRuntimeRole::StressRounds(), 1);
    // Another getter call after the walk. The comparison with a single line fails if it logs
    // again.
    VelmoRuntimeRole::IsStressClient();
    EXPECT_EQ(log.Messages(Engine::LogType::Log),
              std::vector<std::string>{
                  "[VelmoRuntimeRole] stress client uuid=u1 rounds=0 server=http://s aiProfile=0"});
}

TEST(VelmoRuntimeRole, OrdinaryClientLogsNothing) {
    LogCapture log;
    Application::SetCommandLineArgs({"p", "-stressUuid", "u1"});
    // Forces the walk; without a getter call the empty log would prove nothing.
    EXPECT_FALSE(VelmoRuntimeRole::IsStressClient());
    EXPECT_TRUE(log.Lines().empty());
}

struct RoleCase {
    bool batch;
    bool flag;
    bool dedicated;
};

void PrintTo(const RoleCase& c, std::ostream* os) {
    *os << "batch=" << c.batch << " flag=" << c.flag << " dedicated=" << c.dedicated;
}

// One row per process: the role is read once.
class RoleByBatchMode : public ::testing::TestWithParam<RoleCase> {};

// Dedicated means batch mode and not a stress client. The flag wins because a stress client may
// run in batch mode too.
TEST_P(RoleByBatchMode, DedicatedServerIsBatchModeWithoutTheFlag) {
    const RoleCase& c = GetParam();
    Application::SetBatchMode(c.batch);
    Application::SetCommandLineArgs(c.flag ? std::vector<std::string>{"p", "-velmoStressClient"}
                                           : std::vector<std::string>{"p"});
    EXPECT_EQ(VelmoRuntimeRole::IsDedicatedServer(), c.dedicated);
}

// All four combinations of the two inputs; only batch mode without the flag gives a server.
INSTANTIATE_TEST_SUITE_P(VelmoRuntimeRole, RoleByBatchMode,
                         ::testing::Values(RoleCase{false, false, false}, RoleCase{true, false, true},
                                           RoleCase{true, true, false}, RoleCase{false, true, false}));


// Persistent data in a temp folder; the hook body runs without the other start-up stages.
class StressBootstrap : public ::testing::Test {
protected:
    // Points saved preferences at a temporary folder before a test body touches them, so no test
    // sees values left by another.
    void SetUp() override { Application::SetPersistentDataFolder(_dir.Path()); }
    Engine::Testing::TempDir _dir;
};

TEST_F(StressBootstrap, AppliesIdentityAndRemembersTrimmedServer) {
    // The uuid and server carry blanks and the server also ends in two slashes, to show that the
    // hook cleans what the getters return as given.
    Application::SetCommandLineArgs({"p", "-velmoStressClient", "-stressUuid", " s-1 ", "-stressName", "Bot 1",
                                     "-stressServer", "  http://10.0.0.5:8080// ", "-maintBypass", "tok"});
    Velmo::AOT::Internal::ApplyStressClientStartup();

    EXPECT_EQ(Velmo::AOT::LocalPlayerIdentity::GetUuid(), "s-1");
    EXPECT_EQ(Velmo::AOT::LocalPlayerIdentity::GetDisplayName(), "Bot 1");
    // Reloading first means that the value below has to come from what was saved, not from what
    // the hook left in memory.
    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("Velmo.HotUpdateServerUrl"), "http://10.0.0.5:8080");
    // The uuid from the switch applies to this run only and must not be saved as the player's own.
    EXPECT_FALSE(PreferenceStore::HasKey("Velmo.PlayerUuid"));
}

TEST_F(StressBootstrap, NameWithoutUuidAndBlankValuesDoNothing) {
    // The name counts only together with a uuid, and a server of blanks is treated as absent.
    Application::SetCommandLineArgs({"p", "-velmoStressClient", "-stressName", "Bot", "-stressServer", "  "});
    Velmo::AOT::Internal::ApplyStressClientStartup();
    EXPECT_FALSE(PreferenceStore::HasKey("Velmo.HotUpdateServerUrl"));
    EXPECT_NE(Velmo::AOT::LocalPlayerIdentity::GetDisplayName(), "Bot");
}

TEST_F(StressBootstrap, OrdinaryClientChangesNothingAndLogsNothing) {
    LogCapture log;
    // Every value switch is filled in but the flag is missing, so none of them may have an effect.
    Application::SetCommandLineArgs(
        {"p", "-stressUuid", "s-1", "-maintBypass", "tok", "-stressServer", "http://10.0.0.5"});
    Velmo::AOT::Internal::ApplyStressClientStartup();
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(PreferenceStore::HasKey("Velmo.HotUpdateServerUrl"));
    EXPECT_NE(Velmo::AOT::LocalPlayerIdentity::GetUuid(), "s-1");
}

TEST_F(StressBootstrap, StoreFailureIsAWarningAndStartUpGoesOn) {
    // A persistent data folder below a regular file cannot be written.
    const std::string blocker = _dir.File("blocker");
    { std::FILE* f = std::fopen(blocker.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    Application::SetPersistentDataFolder(blocker + "/data");
    LogCapture log;
    // Both a uuid and a server are given, so the test can tell a failed save apart from a hook
    // that stopped early.
    Application::SetCommandLineArgs({"p", "-velmoStressClient", "-stressUuid", "s-1", "-stressServer", "http://h/"});
    EXPECT_NO_THROW(Velmo::AOT::Internal::ApplyStressClientStartup());
    const std::string prefix = "[VelmoRuntimeRole] set server url failed: ";
    const auto warnings = log.Messages(Engine::LogType::Warning);
    // Counts only the hook's own warning and ignores others that the blocked folder may cause. The
    // size check demands an error text after the prefix.
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [&](const std::string& w) { return w.rfind(prefix, 0) == 0 && w.size() > prefix.size(); }),
              1);
    // The identity is in force although the server address could not be saved.
    EXPECT_EQ(Velmo::AOT::LocalPlayerIdentity::GetUuid(), "s-1");
}

// Through the engine's own start-up: both hooks are in place before the first scene is built.
TEST_F(StressBootstrap, HooksRunBeforeTheFirstSceneLoads) {
    Application::SetPlatform(Engine::Platform::Android);
    // Batch mode together with the flag is still a stress client, not a dedicated server.
    Application::SetBatchMode(true);
    Application::SetCommandLineArgs(
        {"p", "-velmoStressClient", "-stressUuid", "s-9", "-stressServer", "http://10.0.0.5:8080/"});
    int frameRateSeen = 0;
    std::string serverSeen;
    std::string uuidSeen;
    // The values are copied while the scene is being built. Reading them after start-up would not
    // show whether the hooks ran before the scene or after it.
    Engine::SceneManager::RegisterSceneBuilder("RoleBoot", [&](Engine::Scene) {
        frameRateSeen = Application::TargetFrameRate();
        serverSeen = PreferenceStore::GetString("Velmo.HotUpdateServerUrl");
        uuidSeen = Velmo::AOT::LocalPlayerIdentity::GetUuid();
    });
    Engine::SceneManager::SetBuildScenes({"RoleBoot"});
    Application::RunStartup();
    // The variable began at 0, so 60 shows both that the builder ran and that the frame rate was
    // already set by then.
    EXPECT_EQ(frameRateSeen, 60);
    EXPECT_EQ(serverSeen, "http://10.0.0.5:8080");
    EXPECT_EQ(uuidSeen, "s-9");
}

}  // namespace
