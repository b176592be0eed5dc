// ReleaseHealth against a real preference store and crash-note file in a temporary persistent data
// folder: what the next start does with the record a launch left, records that do not parse, how
// this process's launch is recorded, and the fatal-signal note written by a dying process.
#include "Scripts/AOT/Boot/ReleaseHealth.h"

#include "Engine/Code/CodeRuntime.h"
#include "Engine/Core/Application.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Scripts/AOT/Boot/HotUpdateRuntimeConfig.h"
#include "Scripts/AOT/Boot/Internal/ReleaseHealthRules.h"
#include "Scripts/AOT/Version/VelmoVersionInfo.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace Velmo::AOT {
namespace {

using Internal::LaunchState;
using Engine::PreferenceStore;

constexpr const char* Hash = "ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34";
constexpr const char* Unreadable = "[ReleaseHealth] 启动记录无法读取，视为无记录";

VelmoVersionInfo Release(int code) {
    VelmoVersionInfo info;
    info.AppMajor = 1;
    info.CodeVersion = code;
    info.Platform = "android";
    return info;
}

std::string Record(const char* id, const char* state, int code = 3) {
    return std::string(R"({"id":")") + id + R"(","fullVersion":"1.0.0.0.)" + std::to_string(code) +
           R"(_android","codeVersion":)" + std::to_string(code) + R"(,"hash":")" + Hash + R"(","state":")" + state +
           R"("})";
}

std::string Row(int entryFailures, int crashes, int unrecorded, bool setAside = false) {
    return std::string(R"([{"fullVersion":"1.0.0.0.3_android","codeVersion":3,"hash":")") + Hash +
           R"(","entryFailures":)" + std::to_string(entryFailures) + R"(,"crashes":)" + std::to_string(crashes) +
           R"(,"unrecordedEnds":)" + std::to_string(unrecorded) + R"(,"setAside":)" + (setAside ? "true" : "false") +
           "}]";
}

class ReleaseHealthTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Application::SetPersistentDataFolder(_persistent.Path());
        std::filesystem::create_directories(std::filesystem::path(ReleaseHealth::CrashNotePath()).parent_path());
    }
    static void WriteNote(const std::string& note) {
        std::ofstream(ReleaseHealth::CrashNotePath(), std::ios::binary) << note;
    }
    // What the start after these stored records and this note does with the release.
    static std::optional<std::string> NextStart(const HotUpdateRuntimeConfig& config = {}) {
        PreferenceStore::Save();
        PreferenceStore::Reload();
        return ReleaseHealth::SetAsideReason(config, Release(3), Hash);
    }

    Engine::Testing::TempDir _persistent;
    Engine::Testing::LogCapture _log;
};

struct NextStartCase {
    const char* name;
    std::optional<std::string> record;  // the launch record left, nullopt for none
    std::optional<std::string> rows;    // the release rows kept, nullopt for none
    const char* note;                   // the crash note beside them ("" for none)
    const char* reason;                 // the rollback reason, "" when the release still runs
    bool warning;                       // the one warning about unreadable records
    const char* row;                    // release 3's row kept after: "entry/crash/unrecorded", "" for none
};

void PrintTo(const NextStartCase& c, std::ostream* os) { *os << c.name; }

class ReleaseHealthNextStart : public ReleaseHealthTest, public ::testing::WithParamInterface<NextStartCase> {};

TEST_P(ReleaseHealthNextStart, ReadsTheEndOfTheLastLaunch) {
    const NextStartCase& c = GetParam();
    if (c.record) PreferenceStore::SetString(ReleaseHealth::LaunchRecordKey, *c.record);
    if (c.rows) PreferenceStore::SetString(ReleaseHealth::ReleaseRowsKey, *c.rows);
    if (*c.note) WriteNote(c.note);

    const std::optional<std::string> reason = NextStart();

    EXPECT_EQ(reason.value_or(""), c.reason);
    std::size_t unreadable = 0;
    for (const std::string& line : _log.Messages(Engine::LogType::Warning)) unreadable += line == Unreadable;
    EXPECT_EQ(unreadable, c.warning ? 1u : 0u);
    std::vector<Internal::ReleaseRow> rows;
    ASSERT_TRUE(Internal::TryParseReleaseRows(PreferenceStore::GetString(ReleaseHealth::ReleaseRowsKey, "[]"), rows));
    std::string row;
    for (const auto& r : rows)
        if (r.release.codeVersion == 3)
            row = std::to_string(r.entryFailures) + "/" + std::to_string(r.crashes) + "/" + std::to_string(r.unrecordedEnds);
    EXPECT_EQ(row, c.row);
    // The record is read once: the next start after this one finds none, and no note either.
    EXPECT_FALSE(PreferenceStore::HasKey(ReleaseHealth::LaunchRecordKey));
    EXPECT_FALSE(std::filesystem::exists(ReleaseHealth::CrashNotePath()));
}

const char* const Rolled1 = "1.0.0.0.3_android 已连续 1 次启动失败，已停用";
const char* const Rolled2 = "1.0.0.0.3_android 已连续 2 次启动失败，已停用";
const char* const Rolled4 = "1.0.0.0.3_android 已连续 4 次启动失败，已停用";
const char* const Rolled5 = "1.0.0.0.3_android 已连续 5 次启动失败，已停用";

INSTANTIATE_TEST_SUITE_P(
    Records, ReleaseHealthNextStart,
    ::testing::Values(
        NextStartCase{"NoRecord", std::nullopt, std::nullopt, "", "", false, ""},
        NextStartCase{"EntryThrewOnce", Record("a", "entry_failed"), std::nullopt, "", Rolled1, false, "1/0/0"},
        NextStartCase{"FirstCrash", Record("a", "pending"), std::nullopt, "crashed a signal 11\n", "", false, "0/1/0"},
        NextStartCase{"SecondCrashInARow", Record("a", "pending"), Row(0, 1, 0), "crashed a signal 6\n", Rolled2, false, "0/2/0"},
        // A note left by an older launch is no crash of this one.
        NextStartCase{"StaleNoteIsAnUnrecordedEnd", Record("b", "pending"), Row(0, 1, 0), "crashed a signal 6\n", "",
                      false, "0/1/1"},
        NextStartCase{"ThirdUnrecordedEnd", Record("a", "pending"), Row(0, 0, 2), "", "", false, "0/0/3"},
        NextStartCase{"FourthUnrecordedEnd", Record("a", "pending"), Row(0, 0, 3), "", Rolled4, false, "0/0/4"},
        // Counted apart: one crash and three unrecorded ends reach neither threshold.
        NextStartCase{"CrashAfterThreeUnrecorded", Record("a", "pending"), Row(0, 0, 3), "crashed a signal 11\n", "",
                      false, "0/1/3"},
        NextStartCase{"FourthUnrecordedAfterACrash", Record("a", "pending"), Row(0, 1, 3), "", Rolled5, false, "0/1/4"},
        NextStartCase{"QuitKeepsTheRow", Record("a", "quit"), Row(0, 1, 0), "", "", false, "0/1/0"},
        NextStartCase{"HealthyEndsTheRow", Record("a", "healthy"), Row(0, 1, 3), "", "", false, ""},
        NextStartCase{"SetAsideStaysSetAside", Record("a", "healthy"), Row(0, 2, 0, true), "", Rolled2, false, "0/2/0"},
        NextStartCase{"OtherReleaseCrashed", Record("a", "pending", 4), Row(0, 1, 0), "crashed a signal 11\n", "", false, "0/1/0"},
        NextStartCase{"RecordNotJson", std::string("{\"id\":"), Row(0, 1, 0), "", "", true, "0/1/0"},
        NextStartCase{"RecordOfUnknownState", Record("a", "crashed"), std::nullopt, "", "", true, ""},
        NextStartCase{"RecordWithoutHash", std::string(R"({"id":"a","fullVersion":"x","codeVersion":3,"state":"pending"})"),
                      std::nullopt, "", "", true, ""},
        // Rows that do not parse are no rows: the set-aside release is tried again.
        NextStartCase{"RowsNotAList", std::nullopt, std::string(R"({"setAside":true})"), "", "", true, ""},
        NextStartCase{"BothUnreadableWarnOnce", std::string("?"), std::string("[1]"), "", "", true, ""}),
    [](const ::testing::TestParamInfo<NextStartCase>& info) { return std::string(info.param.name); });

TEST_F(ReleaseHealthTest, ThresholdsComeFromTheSettings) {
    HotUpdateRuntimeConfig config;
    config.rollbackAfterEntryFailures = 2;
    config.rollbackAfterCrashes = 0;  // never for crashes
    PreferenceStore::SetString(ReleaseHealth::LaunchRecordKey, Record("a", "pending"));
    PreferenceStore::SetString(ReleaseHealth::ReleaseRowsKey, Row(1, 5, 0));
    WriteNote("crashed a signal 11\n");
    EXPECT_EQ(NextStart(config), std::nullopt);
}

TEST_F(ReleaseHealthTest, SetAsideIsMatchedByCodeVersionAndHash) {
    PreferenceStore::SetString(ReleaseHealth::ReleaseRowsKey, Row(1, 0, 0, true));
    HotUpdateRuntimeConfig config;
    ASSERT_EQ(NextStart(), Rolled1);
    // The same code in a content-only release, its hash written otherwise: still set aside.
    VelmoVersionInfo contentOnly = Release(3);
    contentOnly.ResVersion = 9;
    EXPECT_EQ(ReleaseHealth::SetAsideReason(config, contentOnly, " AB12CD34AB12CD34AB12CD34AB12CD34AB12CD34AB12CD34AB12CD34AB12CD34 "),
              Rolled1);
    EXPECT_EQ(ReleaseHealth::SetAsideReason(config, Release(4), Hash), std::nullopt);
    EXPECT_EQ(ReleaseHealth::SetAsideReason(config, Release(3), std::string(63, 'a') + "b"), std::nullopt);

    const auto setAside = ReleaseHealth::SetAsideReleases();
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside[0].fullVersion, "1.0.0.0.3_android");
    EXPECT_EQ(setAside[0].hash, Hash);
    EXPECT_EQ(setAside[0].failedLaunches, 1);
}

// How this process's launch ends, as saved for the next start.
TEST_F(ReleaseHealthTest, ThisLaunchIsSavedPendingThenWithItsEnd) {
    const auto storedState = [] {
        PreferenceStore::Reload();
        Internal::LaunchRecord record;
        EXPECT_TRUE(Internal::TryParseLaunchRecord(PreferenceStore::GetString(ReleaseHealth::LaunchRecordKey), record));
        return record.state;
    };
    ReleaseHealth::MarkHealthy();  // nothing pending yet
    EXPECT_FALSE(PreferenceStore::HasKey(ReleaseHealth::LaunchRecordKey));

    ReleaseHealth::BeginLaunch(nullptr, Release(3), Hash);
    EXPECT_TRUE(ReleaseHealth::IsLaunchPending());
    EXPECT_EQ(storedState(), LaunchState::Pending);
    ReleaseHealth::EntryFailed();
    EXPECT_EQ(storedState(), LaunchState::EntryFailed);
    // Once ended, a launch keeps its end: neither a quit nor the game code changes it.
    ReleaseHealth::MarkHealthy();
    Engine::Application::Quit();
    EXPECT_EQ(storedState(), LaunchState::EntryFailed);
    EXPECT_FALSE(ReleaseHealth::IsLaunchPending());
}

TEST_F(ReleaseHealthTest, OrderlyQuitWhilePendingIsRecorded) {
    ReleaseHealth::BeginLaunch(nullptr, Release(3), Hash);
    Engine::Application::Quit();
    PreferenceStore::Reload();
    Internal::LaunchRecord record;
    ASSERT_TRUE(Internal::TryParseLaunchRecord(PreferenceStore::GetString(ReleaseHealth::LaunchRecordKey), record));
    EXPECT_EQ(record.state, LaunchState::Quit);
    EXPECT_EQ(record.release.fullVersion, "1.0.0.0.3_android");
}

// Each fatal signal leaves the note, and the process still dies (under the sanitizers their own
// handler, run next, ends it instead).
TEST_F(ReleaseHealthTest, FatalSignalLeavesANoteAndTakesItsCourse) {
    for (const int signo : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        SCOPED_TRACE(signo);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ReleaseHealth::BeginLaunch(nullptr, Release(3), Hash);
            ::raise(signo);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        PreferenceStore::Reload();
        Internal::LaunchRecord record;
        ASSERT_TRUE(Internal::TryParseLaunchRecord(PreferenceStore::GetString(ReleaseHealth::LaunchRecordKey), record));
        EXPECT_EQ(Engine::Testing::ReadWholeFile(ReleaseHealth::CrashNotePath()), Internal::CrashNotePrefix(record.id) + std::to_string(signo) + "\n");
        EXPECT_EQ(Internal::ClassifyLaunchEnd(record, Engine::Testing::ReadWholeFile(ReleaseHealth::CrashNotePath())), Internal::LaunchEnd::Crashed);
    }
}

// The code runtime loads a module first in a throw-away child: a child that crashes there is a
// refused image, not a crashed launch, and must leave no note in this launch's file.
TEST_F(ReleaseHealthTest, ModuleThatCrashesInItsTrialLoadLeavesNoNote) {
    ReleaseHealth::BeginLaunch(nullptr, Release(3), Hash);
    const std::string image = Engine::Testing::ReadWholeFile(VELMO_CRASHING_START_MODULE);

    const Engine::CodeRuntime::ModuleLoadResult result = Engine::CodeRuntime::LoadModule(image);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("Bad module image: the trial load was ended by signal"), std::string::npos)
        << result.error;
    EXPECT_EQ(Engine::Testing::ReadWholeFile(ReleaseHealth::CrashNotePath()), "");
    EXPECT_TRUE(ReleaseHealth::IsLaunchPending());
}

}  // namespace
}  // namespace Velmo::AOT
