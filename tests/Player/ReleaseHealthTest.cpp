// Releases that fail on a device, run as a device runs them: the real velmo-player starts as a child
// process on the laid-out package, again and again on one persistent data folder, against a version
// service on the loopback interface that names a release built from a failing variant of the sample
// game module. The test stops each start from outside (a quit signal, a kill) or lets it crash, and
// then reads what the next start does. One start runs in this process, to read its boot report and
// the telemetry's boot result.
#include "Player/PlayerRunner.h"

#include "Engine/Core/Application.h"
#include "Engine/Objects/Component.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Crypto.h"
#include "Scripts/AOT/Boot/BootUpdateReport.h"
#include "Scripts/AOT/Boot/Internal/ReleaseHealthRules.h"
#include "Scripts/AOT/Boot/LanApiSettings.h"
#include "Scripts/AOT/Boot/ReleaseHealth.h"
#include "tests/Scripts/AOT/Analytics/TelemetryFixture.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Velmo::AOT::BootUpdateReport;
using Velmo::AOT::ReleaseHealth;
using ::testing::HasSubstr;
using ::testing::Not;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t Occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// One start of the player: how the process ended and what it logged.
struct PlayerRun {
    int waitStatus = 0;
    std::string log;

    bool ExitedNormally() const { return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0; }
    bool DiedOf(int signo) const { return WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == signo; }
};

// Quits the application on the first frame its condition holds.
class QuitWhen final : public Engine::Component {
public:
    std::function<bool()> condition;
    void Update() override {
        if (condition && condition()) Engine::Application::Quit();
    }
};

class ReleaseHealthPlayer : public ::testing::Test {
protected:
    static constexpr const char* Rollback3 = "1.0.0.0.3_android 已连续 ";
    static constexpr const char* FallbackPrefix = "热更失败，尝试包内基准：";

    void SetUp() override {
        Engine::Log::SetStderrEnabled(false);
        Engine::Application::SetPersistentDataFolder(_persistent.Path());
        Engine::PreferenceStore::SetString(Velmo::AOT::LanApiSettings::BootstrapUrlKey, _server.BaseUrl());
        Engine::PreferenceStore::Save();
    }

    // The version service names release 1.0.0.0.<code> built from the module file; with a content
    // catalog that never answers, a start waits in its content step, after the code has loaded.
    std::string ServeRelease(int code, const std::string& modulePath, bool stalledCatalog = false) {
        const std::string module = ReadFile(modulePath);
        EXPECT_FALSE(module.empty()) << modulePath;
        const std::string hash = Engine::Crypto::Sha256Hex(module);
        const std::string folder = "1.0.0.0." + std::to_string(code);
        std::string manifest = R"({"fullVersion":")" + folder + R"(_android","appVersion":"1.0.0",)" +
                               R"("code":{"dlls":["Velmo.HotUpdate.dll"],"hash":")" + hash + R"("})";
        if (stalledCatalog) manifest += R"(,"res":{"remoteCatalogUrl":")" + _server.Url("/catalogs/stall.json") + R"("})";
        manifest += "}";
        _server.Respond("GET", "/api/v1/version", 200, manifest, "application/json");
        _server.ServeBytes("/cdn/android/" + folder + "/code/Velmo.HotUpdate.dll", module);
        _server.Get("/catalogs/*", [](const auto&, auto& response) { response.stall = true; });
        return hash;
    }

    // Starts the player; once its log shows stopWhen, sends it the signal; otherwise waits for it
    // to end by itself. The preference store is then read again, as the next start will read it.
    PlayerRun RunPlayer(const std::string& stopWhen, int signo = SIGTERM, std::vector<std::string> gameArgs = {}) {
        const std::string logPath = _logs.File("player-" + std::to_string(++_runs) + ".log");
        std::vector<std::string> args{VELMO_PLAYER_EXE, "--packaged-data", VELMO_PACKAGE_DIR, "--persistent-data",
                                      _persistent.Path(), "--seconds", "60", "--"};
        args.insert(args.end(), gameArgs.begin(), gameArgs.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = 0;
        const int spawned = posix_spawn(&child, VELMO_PLAYER_EXE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        PlayerRun run;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start the player: " << spawned;
            return run;
        }

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        bool signalled = false;
        for (;;) {
            if (::waitpid(child, &run.waitStatus, WNOHANG) == child) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &run.waitStatus, 0);
                ADD_FAILURE() << "the player did not end; waiting for: " << stopWhen;
                break;
            }
            if (!signalled && !stopWhen.empty() && ReadFile(logPath).find(stopWhen) != std::string::npos) {
                ::kill(child, signo);
                signalled = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        run.log = ReadFile(logPath);
        Engine::PreferenceStore::Reload();
        return run;
    }

    // The launch record the last start left, or nullopt.
    static std::optional<Velmo::AOT::Internal::LaunchRecord> LaunchRecord() {
        Velmo::AOT::Internal::LaunchRecord record;
        if (!Velmo::AOT::Internal::TryParseLaunchRecord(Engine::PreferenceStore::GetString(ReleaseHealth::LaunchRecordKey),
                                                        record))
            return std::nullopt;
        return record;
    }

    std::size_t CodeDownloads() const {
        std::size_t count = 0;
        for (const auto& request : _server.Requests())
            if (request.path.starts_with("/cdn/")) ++count;
        return count;
    }

    Engine::Testing::TempDir _persistent;
    Engine::Testing::TempDir _logs;
    Engine::Testing::LoopbackServer _server;
    int _runs = 0;
};

TEST_F(ReleaseHealthPlayer, EntryThatThrowsStopsOnceThenTheBaselineEntersRolledBack) {
    const std::string hash = ServeRelease(3, VELMO_ENTRY_THROWS_MODULE);

    // First start: the release is downloaded and its entry throws; the fatal stop as ever.
    const PlayerRun first = RunPlayer("热更入口初始化失败：sample entry fails on purpose");
    EXPECT_TRUE(first.ExitedNormally());
    EXPECT_THAT(first.log, HasSubstr("下载 Velmo.HotUpdate.dll"));
    EXPECT_THAT(first.log, Not(HasSubstr(FallbackPrefix)));
    ASSERT_TRUE(LaunchRecord());
    EXPECT_EQ(LaunchRecord()->state, Velmo::AOT::Internal::LaunchState::EntryFailed);

    // Second start, in this process: the baseline enters the game, and the telemetry tells.
    _server.ClearRequests();
    Engine::Testing::LogCapture log;
    Velmo::Testing::IngestService ingest(_server);
    Velmo::Internal::GameAnalyticsSettings::OverrideForTests(_server.Url("/analytics"), Velmo::Testing::TestProjectKey);
    const auto delivered = [&ingest] { return !ingest.Named("hotupdate_result").empty(); };
    Engine::SceneManager::SceneLoaded().Subscribe([&](Engine::Scene scene, Engine::SceneLoadMode) {
        if (scene.Name() != "Lobby") return;
        Engine::Entity* waiter = Engine::Entity::Create("QuitWhenDelivered");
        Engine::KeepAcrossSceneLoads(waiter);
        waiter->AddComponent<QuitWhen>()->condition = delivered;
    });
    Velmo::Player::PlayerOptions options;
    options.packagedDataPath = VELMO_PACKAGE_DIR;
    options.persistentDataFolder = _persistent.Path();
    options.secondsLimit = 20;
    options.gameArgs = {"velmo-player"};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Velmo::Player::PlayerRunner::Run(options), 0);
    ::testing::internal::GetCapturedStdout();

    const std::string reason = "1.0.0.0.3_android 已连续 1 次启动失败，已停用";
    EXPECT_EQ(BootUpdateReport::Outcome(), "rolled_back");
    EXPECT_EQ(BootUpdateReport::Reason(), reason);
    EXPECT_TRUE(log.Contains("[BootUpdater] " + std::string(FallbackPrefix) + reason));
    std::size_t fallbackLines = 0;
    for (const std::string& line : log.Messages(Engine::LogType::Log))
        if (line.find(FallbackPrefix) != std::string::npos) ++fallbackLines;
    EXPECT_EQ(fallbackLines, 1u);
    EXPECT_TRUE(log.Contains("[HotUpdateEntry] Start: game module entered"));
    EXPECT_EQ(CodeDownloads(), 0u);
    ASSERT_TRUE(delivered());
    const auto props = ingest.Named("hotupdate_result").front().at("props");
    EXPECT_EQ(props.at("outcome"), "rolled_back");
    EXPECT_EQ(props.at("reason"), reason);

    const auto setAside = ReleaseHealth::SetAsideReleases();
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside[0].fullVersion, "1.0.0.0.3_android");
    EXPECT_EQ(setAside[0].hash, hash);
    EXPECT_EQ(setAside[0].failedLaunches, 1);
}

TEST_F(ReleaseHealthPlayer, CodeThatAbortsInItsFirstSceneIsSetAsideAfterTwoCrashedStarts) {
    ServeRelease(3, VELMO_SCENE_ABORTS_MODULE);
    const std::vector<std::string> abort{"-sampleAbortInFirstScene"};

    const PlayerRun first = RunPlayer("", SIGTERM, abort);
    EXPECT_TRUE(first.DiedOf(SIGABRT)) << first.log;
    EXPECT_THAT(first.log, HasSubstr("[Lobby] aborting in the first scene"));
    // The record was on disk before the code loaded, and the crash note beside it.
    ASSERT_TRUE(LaunchRecord());
    EXPECT_EQ(LaunchRecord()->state, Velmo::AOT::Internal::LaunchState::Pending);
    EXPECT_TRUE(Velmo::AOT::Internal::CrashNoteNames(ReadFile(ReleaseHealth::CrashNotePath()), LaunchRecord()->id));

    // One crash is not enough: the cached copy runs again, and crashes again.
    const PlayerRun second = RunPlayer("", SIGTERM, abort);
    EXPECT_TRUE(second.DiedOf(SIGABRT));
    EXPECT_THAT(second.log, HasSubstr("使用已下载的远端代码"));
    EXPECT_THAT(second.log, Not(HasSubstr(FallbackPrefix)));

    _server.ClearRequests();
    const PlayerRun third = RunPlayer("[Lobby] scene loaded", SIGTERM, abort);
    EXPECT_TRUE(third.ExitedNormally()) << third.log;
    EXPECT_EQ(Occurrences(third.log, FallbackPrefix), 1u);
    EXPECT_THAT(third.log, HasSubstr(std::string(FallbackPrefix) + "1.0.0.0.3_android 已连续 2 次启动失败，已停用"));
    EXPECT_THAT(third.log, HasSubstr("[HotUpdateEntry] Start: game module entered"));
    EXPECT_THAT(third.log, Not(HasSubstr("使用已下载的远端代码")));
    EXPECT_EQ(CodeDownloads(), 0u);
}

TEST_F(ReleaseHealthPlayer, HealthyReleaseThatLaterCrashesTwiceIsRolledBack) {
    ServeRelease(3, VELMO_SCENE_ABORTS_MODULE);
    const std::vector<std::string> abort{"-sampleAbortInFirstScene"};

    const PlayerRun healthy = RunPlayer("[Lobby] scene loaded");
    EXPECT_TRUE(healthy.ExitedNormally());
    ASSERT_TRUE(LaunchRecord());
    EXPECT_EQ(LaunchRecord()->state, Velmo::AOT::Internal::LaunchState::Healthy);

    EXPECT_TRUE(RunPlayer("", SIGTERM, abort).DiedOf(SIGABRT));
    EXPECT_TRUE(RunPlayer("", SIGTERM, abort).DiedOf(SIGABRT));

    const PlayerRun rolledBack = RunPlayer("[Lobby] scene loaded", SIGTERM, abort);
    EXPECT_TRUE(rolledBack.ExitedNormally()) << rolledBack.log;
    EXPECT_THAT(rolledBack.log, HasSubstr(std::string(FallbackPrefix) + "1.0.0.0.3_android 已连续 2 次启动失败，已停用"));
    EXPECT_THAT(rolledBack.log, HasSubstr("[HotUpdateEntry] Start: game module entered"));
}

TEST_F(ReleaseHealthPlayer, NewerReleaseAfterARollbackIsTriedAndRuns) {
    ServeRelease(3, VELMO_ENTRY_THROWS_MODULE);
    RunPlayer("热更入口初始化失败：");
    EXPECT_THAT(RunPlayer("[Lobby] scene loaded").log, HasSubstr(Rollback3));

    ServeRelease(4, VELMO_HOTUPDATE_MODULE);
    _server.ClearRequests();
    const PlayerRun newer = RunPlayer("[Lobby] scene loaded");
    EXPECT_TRUE(newer.ExitedNormally());
    EXPECT_THAT(newer.log, HasSubstr("下载代码补丁 3 → 4"));
    EXPECT_THAT(newer.log, HasSubstr("热更程序集已加载"));
    EXPECT_THAT(newer.log, HasSubstr("[HotUpdateEntry] Start: game module entered"));
    EXPECT_THAT(newer.log, Not(HasSubstr(FallbackPrefix)));
    EXPECT_EQ(CodeDownloads(), 1u);
    ASSERT_TRUE(LaunchRecord());
    EXPECT_EQ(LaunchRecord()->release.fullVersion, "1.0.0.0.4_android");
    EXPECT_EQ(LaunchRecord()->state, Velmo::AOT::Internal::LaunchState::Healthy);
    // The failed release stays set aside, should the service name it again.
    const auto setAside = ReleaseHealth::SetAsideReleases();
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside[0].fullVersion, "1.0.0.0.3_android");
}

// A start that ends before its load attempt counts as nothing: it leaves no record.
TEST_F(ReleaseHealthPlayer, KilledDuringTheDownloadLeavesNoRecord) {
    ServeRelease(3, VELMO_HOTUPDATE_MODULE);
    _server.Get("/cdn/*", [](const auto&, auto& response) { response.stall = true; });
    const PlayerRun killed = RunPlayer("[BootUpdater] 下载 Velmo.HotUpdate.dll", SIGKILL);
    EXPECT_TRUE(killed.DiedOf(SIGKILL));
    EXPECT_FALSE(Engine::PreferenceStore::HasKey(ReleaseHealth::LaunchRecordKey));
}

struct StopCase {
    const char* name;
    int signo;
    Velmo::AOT::Internal::LaunchState recorded;  // the record each stopped start leaves
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ReleaseHealthStopDuringLoading : public ReleaseHealthPlayer, public ::testing::WithParamInterface<StopCase> {};

// A player who closes the game while it loads, or a process killed from outside, three times in a
// row: the release is still tried on the next start, and runs.
TEST_P(ReleaseHealthStopDuringLoading, ThreeTimesNeverRollsBack) {
    const StopCase& c = GetParam();
    ServeRelease(3, VELMO_HOTUPDATE_MODULE, true);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const PlayerRun stopped = RunPlayer("[BootUpdater] 使用已发布的远端资源包", c.signo);
        EXPECT_THAT(stopped.log, HasSubstr("热更程序集已加载"));
        EXPECT_THAT(stopped.log, Not(HasSubstr(FallbackPrefix)));
        if (c.signo == SIGKILL) {
            EXPECT_TRUE(stopped.DiedOf(SIGKILL));
        } else {
            EXPECT_TRUE(stopped.ExitedNormally());
        }
        ASSERT_TRUE(LaunchRecord());
        EXPECT_EQ(LaunchRecord()->state, c.recorded);
    }

    ServeRelease(3, VELMO_HOTUPDATE_MODULE);
    const PlayerRun next = RunPlayer("[Lobby] scene loaded");
    EXPECT_TRUE(next.ExitedNormally());
    // The stopped starts never stored the release as applied, so it is fetched and loaded again.
    EXPECT_THAT(next.log, HasSubstr("下载代码补丁 0 → 3"));
    EXPECT_THAT(next.log, HasSubstr("热更程序集已加载"));
    EXPECT_THAT(next.log, Not(HasSubstr(FallbackPrefix)));
    EXPECT_TRUE(ReleaseHealth::SetAsideReleases().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Stops, ReleaseHealthStopDuringLoading,
    ::testing::Values(StopCase{"OrderlyQuit", SIGTERM, Velmo::AOT::Internal::LaunchState::Quit},
                      StopCase{"KilledFromOutside", SIGKILL, Velmo::AOT::Internal::LaunchState::Pending}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
