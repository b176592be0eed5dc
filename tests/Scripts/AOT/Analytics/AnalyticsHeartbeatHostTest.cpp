/*
 * Drives the analytics heartbeat host through application frames, pauses, focus changes and
 * quitting, and checks which events arrive in the fixture's _ingest and with what properties. Time
 * moves by the seconds handed to RunFrame, so durations and intervals are exact numbers instead of
 * waits. Most cases put their state in place first (device details, boot report, preferences),
 * because the host sends its launch login and any finished boot result in its first frame. Settle
 * then lets events arrive before they are counted. A parameterized suite covers the boot report's
 * variants, and a last test checks the rounding and cutting rules directly.
 */
#include "Scripts/AOT/Analytics/AnalyticsHeartbeatHost.h"

#include "Scripts/AOT/Analytics/GameAnalytics.h"
#include "Scripts/AOT/Analytics/Internal/TelemetryRules.h"
#include "Scripts/AOT/Boot/BootUpdateReport.h"
#include "Scripts/AOT/Boot/LocalPlayerIdentity.h"
#include "tests/Scripts/AOT/Analytics/TelemetryFixture.h"

#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"

#include "Engine/Core/Application.h"
#include "Engine/Core/Screen.h"
#include "Engine/Core/SystemInfo.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Engine::Application;
using Engine::PreferenceStore;
using RuRoviVevuzivad::Analytics::FileAnalyticsQueueStore;
using Velmo::AnalyticsHeartbeatHost;
using Velmo::GameAnalytics;
using Velmo::AOT::BootUpdateReport;
using Velmo::Testing::TelemetryTest;

namespace {

class AnalyticsHeartbeatHostTest : public TelemetryTest {
protected:
    // The host's first frame (its start, then its first update), delivered.
    void StartHost() {
        AnalyticsHeartbeatHost::EnsureExists();
        Application::RunFrame(0.0f);
        Settle();
    }
    // Advances the clock by dt seconds and then settles, so an assertion right after it sees what
    // that frame sent.
    void Frame(float dt) {
        Application::RunFrame(dt);
        Settle();
    }
    // Gaps in order of arrival. A heartbeat without delta_sec makes at() throw, which fails the
    // test instead of skipping the event.
    std::vector<int> HeartbeatDeltas() const {
        std::vector<int> out;
        for (const auto& ev : _ingest.Named("heartbeat")) out.push_back(Props(ev).at("delta_sec"));
        return out;
    }
    std::vector<std::string> LoginReasons() const {
        std::vector<std::string> out;
        for (const auto& ev : _ingest.Named("login")) out.push_back(Props(ev).at("reason"));
        return out;
    }
};

}  // namespace

TEST_F(AnalyticsHeartbeatHostTest, BootCreatesOneHiddenHostThatSurvivesSceneLoads) {
    Engine::SceneManager::SetBuildScenes({"TelemetryFirst", "TelemetrySecond"});
    // The host must come from startup itself: nothing in this test has called EnsureExists when
    // Find looks for the entity.
    Application::RunStartup();
    Engine::Entity* object = Engine::Entity::Find("AnalyticsHeartbeatHost");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Flags(), Engine::ObjectFlags::HiddenAndNeverSaved);
    // A repeated request must reuse the living host; a second one would double every login and
    // heartbeat.
    AnalyticsHeartbeatHost::EnsureExists();
    EXPECT_EQ(Engine::FindAll<AnalyticsHeartbeatHost>(true).size(), 1u);

    Engine::SceneManager::LoadScene("TelemetrySecond");
    Frame(0.0f);
    ASSERT_EQ(Engine::SceneManager::GetActiveScene().Name(), "TelemetrySecond");
    EXPECT_EQ(Engine::FindAll<AnalyticsHeartbeatHost>(true).size(), 1u);

    // Once destroyed, the next request makes a new one.
    Engine::DestroyNow(object);
    // Instance must not keep pointing at the destroyed host, or EnsureExists would take it for a
    // living one and make none.
    EXPECT_EQ(AnalyticsHeartbeatHost::Instance(), nullptr);
    AnalyticsHeartbeatHost::EnsureExists();
    EXPECT_NE(AnalyticsHeartbeatHost::Instance(), nullptr);
}

TEST_F(AnalyticsHeartbeatHostTest, FirstLoginDescribesTheDeviceAndMarksTheInstallation) {
    Engine::SystemInfo::SetDeviceModel("Pixel 8");
    Engine::SystemInfo::SetOperatingSystem("Android OS 14 / API-34");
    Engine::SystemInfo::SetSystemMemorySize(7680);
    Engine::SystemInfo::SetGraphicsDeviceName("Mali-G715");
    Engine::SystemInfo::SetGraphicsDeviceType(Engine::GraphicsDeviceType::Vulkan);
    Engine::Screen::SetResolution(1080, 2400);
    StartHost();

    ASSERT_EQ(_ingest.Named("login").size(), 1u);
    // The whole serialised text is compared, so a missing, extra or reordered property fails as
    // well as a wrong value.
    EXPECT_EQ(Props(_ingest.Named("login")[0]).dump(),
              R"({"reason":"launch","is_first_launch":true,"device_model":"Pixel 8","os":"Android OS 14 / API-34",)"
              R"("memory_mb":7680,"screen":"1080x2400","gpu":"Mali-G715","graphics_api":"Vulkan","res_version":"0"})");
    PreferenceStore::Reload();  // saved at once
    EXPECT_EQ(PreferenceStore::GetInt(AnalyticsHeartbeatHost::FirstLaunchPrefsKey), 1);

    // One pause and resume within the same process gives a second login. It is no longer a first
    // launch, since the flag was stored with the first login.
    Application::SetPaused(true);
    Application::SetPaused(false);
    Settle();
    const auto logins = _ingest.Named("login");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(Props(logins[1]).at("reason"), "resume");
    EXPECT_EQ(Props(logins[1]).at("is_first_launch"), false);
}

TEST_F(AnalyticsHeartbeatHostTest, LaterLaunchIsNotTheFirst) {
    PreferenceStore::SetInt(AnalyticsHeartbeatHost::FirstLaunchPrefsKey, 1);
    StartHost();
    EXPECT_EQ(Props(_ingest.Named("login").at(0)).at("is_first_launch"), false);
}

TEST_F(AnalyticsHeartbeatHostTest, LoginStillGoesOutWhenTheLaunchFlagCannotBeSaved) {
    Velmo::AOT::LocalPlayerIdentity::EnsureInitialized();  // the identity is stored while it still can be
    // The file has to go first, as a directory cannot be created at a path that a file occupies.
    std::filesystem::remove(PreferenceStore::FilePath());
    std::filesystem::create_directory(PreferenceStore::FilePath());  // the store cannot replace a folder
    Engine::Testing::LogCapture log;
    StartHost();
    ASSERT_EQ(_ingest.Named("login").size(), 1u);
    // The failed save must neither hold back the login nor change what it says about this launch.
    EXPECT_EQ(Props(_ingest.Named("login")[0]).at("is_first_launch"), true);
    EXPECT_TRUE(log.Contains("[Analytics] launch flag not saved: ", Engine::LogType::Warning));
    EXPECT_EQ(PreferenceStore::GetInt(AnalyticsHeartbeatHost::FirstLaunchPrefsKey), 1);  // kept in memory
}

TEST_F(AnalyticsHeartbeatHostTest, BootResultReadyBeforeTheFirstFrameFollowsLoginAndTickInOneFrame) {
    // Puts the boot start at 0.5 s and the entry at 0.5 + 1.25 = 1.75 s, which gives the 500, 1750
    // and 1250 ms expected below. All of it happens before the host exists.
    Application::RunFrame(0.5f);
    BootUpdateReport::MarkStart();
    Application::RunFrame(1.25f);
    BootUpdateReport::MarkNeeds(true, false);
    BootUpdateReport::SetOutcome("updated", "");
    BootUpdateReport::MarkEntered();
    int ticks = 0;
    // Tracks an event on the first tick alone, which marks the tick's place in the order of names
    // checked below.
    GameAnalytics::SetTick([&](float) {
        if (ticks++ == 0) GameAnalytics::Track("game_tick");
    });

    AnalyticsHeartbeatHost::EnsureExists();
    Application::RunFrame(0.0f);
    // Counted before Settle, so the number belongs to the single RunFrame call above.
    EXPECT_EQ(ticks, 1);
    Settle();

    // The order is the point here: the login goes ahead of game code's first tick, and the boot
    // result and its steps come after it.
    EXPECT_EQ(_ingest.Names(), (std::vector<std::string>{"user_profile", "login", "game_tick", "hotupdate_result",
                                                         "loading_step", "loading_step"}));
    EXPECT_EQ(Props(_ingest.Named("hotupdate_result").at(0)).dump(),
              R"({"outcome":"updated","success":true,"reason":"","need_code":true,"need_res":false,)"
              R"("code_version":0,"duration_ms":1250,"res_version":"0"})");
    const auto steps = _ingest.Named("loading_step");
    EXPECT_EQ(Props(steps[0]).dump(), R"({"step":"boot_start","since_launch_ms":500,"res_version":"0"})");
    EXPECT_EQ(Props(steps[1]).dump(), R"({"step":"hotupdate_done","since_launch_ms":1750,"res_version":"0"})");

    // Sent once per host.
    Frame(1.0f);
    EXPECT_EQ(_ingest.Named("hotupdate_result").size(), 1u);
    EXPECT_EQ(_ingest.Named("loading_step").size(), 2u);
}

// One boot report per process: each case runs alone.
struct BootCase {
    const char* name;
    // Runs one second after launch and before the host is created, so the host finds the report
    // already in its final state.
    std::function<void()> prepare;
    // Whether a hotupdate_result is expected. When false, steps must be empty too, and durationMs
    // and check are not looked at.
    bool sent;
    // -1 stands for a duration that cannot be told, because the start mark is missing or later
    // than the entry. 0 is a real duration.
    int durationMs;
    std::vector<std::string> steps;
    // May be empty; the test calls it just when it is set and a result was sent.
    std::function<void(const nlohmann::ordered_json&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in BootCase's namespace.
// Failures then show the case name instead of the object's raw bytes.
void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds GetParam to the existing fixture, so the cases share its helpers.
class AnalyticsHeartbeatHostBootTest : public AnalyticsHeartbeatHostTest,
                                       public ::testing::WithParamInterface<BootCase> {};

TEST_P(AnalyticsHeartbeatHostBootTest, BootResultOnceKnown) {
    const BootCase& c = GetParam();
    Application::RunFrame(1.0f);
    c.prepare();
    StartHost();
    // A second frame gives the host a chance to send the result again; the exact count below would
    // then be 2.
    Frame(1.0f);

    const auto results = _ingest.Named("hotupdate_result");
    // ASSERT ends the test on a wrong count, which keeps results[0] below from reading an empty
    // list.
    ASSERT_EQ(results.size(), c.sent ? 1u : 0u);
    std::vector<std::string> steps;
    for (const auto& ev : _ingest.Named("loading_step")) steps.push_back(Props(ev).at("step"));
    EXPECT_EQ(steps, c.steps);
    if (!c.sent) return;
    EXPECT_EQ(Props(results[0]).at("duration_ms"), c.durationMs);
    if (c.check) c.check(Props(results[0]));
}

// The last argument turns each case's name into the suffix of its test name, so names must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Reports, AnalyticsHeartbeatHostBootTest,
    ::testing::Values(
        BootCase{"no_start", [] { BootUpdateReport::SetOutcome("up_to_date", ""), BootUpdateReport::MarkEntered(); },
                 true, -1, {"hotupdate_done"}, {}},
        BootCase{"entered_before_start",
                 [] {
                     // Entry is marked at 1 s and the start at 2 s. The difference would be
                     // negative, so the duration is reported as -1, while both steps are still
                     // sent.
                     BootUpdateReport::SetOutcome("up_to_date", "");
                     BootUpdateReport::MarkEntered();
                     Application::RunFrame(1.0f);
                     BootUpdateReport::MarkStart();
                 },
                 true, -1, {"boot_start", "hotupdate_done"}, {}},
        BootCase{"long_reason",
                 [] {
                     std::string reason;
                     // Each character is one UTF-16 unit but three UTF-8 bytes. The reason is cut
                     // from 250 units to 200, that is from 750 bytes to 600; a cut at 200 bytes
                     // would fail the check.
                     for (int i = 0; i < 250; ++i) reason += "版";
                     BootUpdateReport::MarkStart();
                     BootUpdateReport::SetOutcome("failed_baseline", reason);
                     BootUpdateReport::MarkEntered();
                 },
                 true, 0, {"boot_start", "hotupdate_done"},
                 [](const nlohmann::ordered_json& props) {
                     std::string expected;
                     for (int i = 0; i < 200; ++i) expected += "版";
                     EXPECT_EQ(props.at("reason"), expected);
                     // Falling back to the baseline still counts as success, unlike failed_skip in
                     // the next case.
                     EXPECT_EQ(props.at("success"), true);
                 }},
        BootCase{"failed_skip",
                 [] { BootUpdateReport::SetOutcome("failed_skip", "x"), BootUpdateReport::MarkEntered(); }, true, -1,
                 {"hotupdate_done"}, [](const nlohmann::ordered_json& props) { EXPECT_EQ(props.at("success"), false); }},
        BootCase{"never_entered", [] { BootUpdateReport::MarkStart(), BootUpdateReport::SetOutcome("updated", ""); },
                 false, 0, {}, {}},
        BootCase{"no_outcome",
                 [] {
                     // Start, entry and scene load are all marked, yet without an outcome nothing
                     // goes out, not even the loading steps.
                     BootUpdateReport::MarkStart();
                     BootUpdateReport::MarkEntered();
                     BootUpdateReport::MarkSceneLoaded();
                 },
                 false, 0, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnalyticsHeartbeatHostTest, SceneLoadedStepFollowsOnceAfterTheBootResult) {
    BootUpdateReport::SetOutcome("up_to_date", "");
    BootUpdateReport::MarkEntered();
    StartHost();
    Frame(2.0625f);
    BootUpdateReport::MarkSceneLoaded();  // 2.0625 s: 2062.5 ms rounds to the even 2062
    Frame(1.0f);
    // This mark falls at 3.0625 s. It must neither send the step again nor replace the 2062 ms
    // already reported.
    BootUpdateReport::MarkSceneLoaded();
    Frame(1.0f);
    const auto steps = _ingest.Named("loading_step");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(Props(steps[1]).at("step"), "scene_loaded");
    EXPECT_EQ(Props(steps[1]).at("since_launch_ms"), 2062);
}

TEST_F(AnalyticsHeartbeatHostTest, HeartbeatEveryMinuteReportsTheRoundedGapUpToTwoMinutes) {
    StartHost();
    // The gaps run 59 s (nothing yet), 59 + 1.5 = 60.5 s (reported as 60) and 300 s (capped at
    // 120). Then 59 s is again too short, and 59 + 2 gives 61.
    Frame(59.0f);
    EXPECT_TRUE(HeartbeatDeltas().empty());
    Frame(1.5f);  // 60.5 s: halves go to the even neighbour
    Frame(300.0f);
    Frame(59.0f);  // the interval restarted at the long frame
    EXPECT_EQ(HeartbeatDeltas(), (std::vector<int>{60, 120}));
    Frame(2.0f);
    EXPECT_EQ(HeartbeatDeltas(), (std::vector<int>{60, 120, 61}));
}

TEST_F(AnalyticsHeartbeatHostTest, BackgroundFlushesAndStopsTheHeartbeatResumeRestartsIt) {
    StartHost();
    GameAnalytics::Track("tap");
    Application::SetPaused(true);
    // Flushed at once: delivered without any frame time passing.
    ASSERT_TRUE(FramesUntil([&] { return !_ingest.Named("tap").empty(); }));
    Settle();
    Application::SetPaused(true);  // no change
    // Well past the one-minute interval, so a heartbeat still running in the background would show
    // here.
    Frame(100.0f);
    EXPECT_TRUE(HeartbeatDeltas().empty());

    Application::SetPaused(false);
    Application::SetPaused(false);  // no change: one resume login
    Settle();
    EXPECT_EQ(LoginReasons(), (std::vector<std::string>{"launch", "resume"}));
    // The interval starts anew at the resume: 59 s is too short and 59 + 1 gives exactly 60. Had
    // the 100 s in the background counted, this frame would already have sent one.
    Frame(59.0f);
    EXPECT_TRUE(HeartbeatDeltas().empty());
    Frame(1.0f);
    EXPECT_EQ(HeartbeatDeltas(), std::vector<int>{60});
}

TEST_F(AnalyticsHeartbeatHostTest, QuitDisposesTheClientAndLaterNotificationsAreIgnored) {
    StartHost();
    GameAnalytics::Track("tap");
    Application::Quit();
    EXPECT_EQ(GameAnalytics::Client(), nullptr);
    // The queue folder is released with the unsent event saved in it.
    auto store = std::make_unique<FileAnalyticsQueueStore>(_dir.File("zum-analytics"));
    // Just the tap is left, because StartHost had the login delivered before it was tracked.
    ASSERT_EQ(store->Load().size(), 1u);
    store->Dispose();

    Application::SetPaused(true);
    Application::SetPaused(false);
    // Long enough for a heartbeat to be due. The idle host must neither send one nor build a new
    // client.
    Application::RunFrame(100.0f);
    EXPECT_NE(AnalyticsHeartbeatHost::Instance(), nullptr);  // stays, idle
    EXPECT_EQ(LoginReasons(), std::vector<std::string>{"launch"});
    EXPECT_EQ(GameAnalytics::Client(), nullptr);
}

TEST_F(AnalyticsHeartbeatHostTest, HostRemovesItselfWhenTheClientCannotBeBuilt) {
    // Holds the queue folder, so the client the host tries to build cannot open its own store
    // there.
    auto holder = std::make_unique<FileAnalyticsQueueStore>(_dir.File("zum-analytics"));
    Engine::Testing::LogCapture log;
    AnalyticsHeartbeatHost::EnsureExists();
    Application::RunFrame(0.0f);
    Application::RunFrame(0.0f);
    EXPECT_EQ(AnalyticsHeartbeatHost::Instance(), nullptr);
    EXPECT_EQ(Engine::Entity::Find("AnalyticsHeartbeatHost"), nullptr);
    // One warning over two frames shows that the host gives up after the first failure instead of
    // retrying in each frame.
    EXPECT_EQ(log.Count(Engine::LogType::Warning), 1u);
    holder->Dispose();
}

TEST_F(AnalyticsHeartbeatHostTest, AfterARebindTheHostDrivesTheNewClientWithoutRepeatingTheLaunch) {
    BootUpdateReport::SetOutcome("up_to_date", "");
    BootUpdateReport::MarkEntered();
    StartHost();
    GameAnalytics::RebindAfterAccountSwitch();
    ASSERT_NE(GameAnalytics::Client(), nullptr);
    // A full minute after the host's start, the new client gets a heartbeat of 60: the rebind does
    // not restart the interval.
    Frame(60.0f);
    EXPECT_EQ(LoginReasons(), std::vector<std::string>{"launch"});
    EXPECT_EQ(_ingest.Named("hotupdate_result").size(), 1u);
    EXPECT_EQ(HeartbeatDeltas(), std::vector<int>{60});
}

TEST_F(AnalyticsHeartbeatHostTest, LosingFocusFlushesOnlyInTheWebPlayer) {
    for (auto platform : {Engine::Platform::Android, Engine::Platform::WebPlayer}) {
        SCOPED_TRACE(static_cast<int>(platform));
        Application::SetPlatform(platform);
        // The host made in the Android pass also serves the web pass, so it has to look at the
        // platform when focus is lost, not once at its start.
        if (!AnalyticsHeartbeatHost::Instance()) StartHost();
        GameAnalytics::Track("tap");
        Application::SetFocused(false);
        // Checked before any further frame runs, so the sending must have begun within SetFocused
        // itself.
        EXPECT_EQ(GameAnalytics::Client()->Buffer().IsSending(), platform == Engine::Platform::WebPlayer);
        Application::SetFocused(true);
        // Lets the tap be delivered, so that a send left over from one pass is not mistaken for a
        // flush in the next.
        Settle();
    }
}

TEST_F(AnalyticsHeartbeatHostTest, LoginCarriesTheBrowserUserAgentOnlyInTheWebPlayerCutToItsBound) {
    const std::string longAgent = "Mozilla/5.0 " + std::string(300, 'x');
    // 255 ASCII units, then a character of two UTF-16 units: it would pass the bound, so it goes.
    const std::string splitAgent = std::string(255, 'a') + "\xF0\x9F\x98\x80";
    struct Case {
        const char* name;
        Engine::Platform platform;
        std::string agent;
        // No value means the property must be absent, not present and empty.
        std::optional<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"android has none", Engine::Platform::Android, "Mozilla/5.0", std::nullopt},
        {"web, short", Engine::Platform::WebPlayer, "Mozilla/5.0 (X11)", "Mozilla/5.0 (X11)"},
        {"web, long", Engine::Platform::WebPlayer, longAgent, longAgent.substr(0, 256)},
        {"web, pair at the bound", Engine::Platform::WebPlayer, splitAgent, std::string(255, 'a')},
        {"web, empty", Engine::Platform::WebPlayer, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Application::SetPlatform(c.platform);
        Engine::SystemInfo::SetUserAgent(c.agent);
        // Logins of earlier cases stay in _ingest, so each case counts from here.
        const std::size_t before = _ingest.Named("login").size();
        StartHost();
        const auto logins = _ingest.Named("login");
        ASSERT_EQ(logins.size(), before + 1);
        const auto props = Props(logins.back());
        if (c.sent)
            EXPECT_EQ(props.value("user_agent", std::string("<absent>")), *c.sent);
        else
            EXPECT_FALSE(props.contains("user_agent"));
        // Both the host and its client must go, so that the next StartHost makes new ones and
        // sends another launch login.
        Engine::DestroyNow(Engine::Entity::Find("AnalyticsHeartbeatHost"));
        GameAnalytics::Shutdown();
    }
    // These settings are static and would outlive the test, so they are put back.
    Engine::SystemInfo::SetUserAgent("");
    Application::SetPlatform(Engine::Platform::Android);
}

TEST(TelemetryRules, RoundingAndCuts) {
    struct Round {
        float seconds;
        int ms;
    };
    // 0.0625 s is exactly 62.5 ms and goes to the even 62; 0.1875 s is 187.5 ms and goes to 188.
    // 1e9 s would be 1e12 ms, beyond int, and is held at its maximum.
    for (const Round& r : std::vector<Round>{{0.0625f, 62}, {0.1875f, 188}, {1.25f, 1250}, {-1.0f, -1000}, {1e9f, 2147483647}}) {
        SCOPED_TRACE(r.seconds);
        EXPECT_EQ(Velmo::Internal::RoundMilliseconds(r.seconds), r.ms);
    }
    EXPECT_EQ(Velmo::Internal::RoundHalfEven(60.5f), 60);
    EXPECT_EQ(Velmo::Internal::RoundHalfEven(61.5f), 62);
    // Arguments are start and end in seconds. An end before the start, or a negative start, gives
    // -1, while equal times give 0.
    EXPECT_EQ(Velmo::Internal::BootDurationMs(2.0f, 1.0f), -1);
    EXPECT_EQ(Velmo::Internal::BootDurationMs(-1.0f, 1.0f), -1);
    EXPECT_EQ(Velmo::Internal::BootDurationMs(1.0f, 1.0f), 0);

    // UTF-16 units: a character outside the basic plane counts twice and is never split.
    EXPECT_EQ(Velmo::Internal::TruncateUnits("abc", 2), "ab");
    EXPECT_EQ(Velmo::Internal::TruncateUnits("版本", 200), "版本");
    // The character after the "a" needs two units, 1 + 2 = 3. A limit of 2 therefore drops it
    // whole, and a limit of 3 keeps it.
    EXPECT_EQ(Velmo::Internal::TruncateUnits("a\xF0\x9F\x98\x80", 2), "a");
    EXPECT_EQ(Velmo::Internal::TruncateUnits("a\xF0\x9F\x98\x80", 3), "a\xF0\x9F\x98\x80");
}
