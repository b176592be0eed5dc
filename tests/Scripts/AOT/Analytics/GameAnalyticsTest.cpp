#include "Scripts/AOT/Analytics/GameAnalytics.h"

#include "Scripts/AOT/Analytics/AnalyticsHeartbeatHost.h"
#include "Scripts/AOT/Analytics/Internal/GameAnalyticsSettings.h"
#include "Scripts/AOT/Analytics/Internal/TelemetryRules.h"
#include "Scripts/AOT/Boot/LocalPlayerIdentity.h"
#include "Scripts/AOT/Version/LocalVersionStore.h"
#include "tests/Scripts/AOT/Analytics/TelemetryFixture.h"

#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"

#include "Engine/Core/Application.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using Engine::Application;
using Engine::LogType;
using Engine::PreferenceStore;
using Engine::Testing::LogCapture;
using RuRoviVevuzivad::Analytics::FileAnalyticsQueueStore;
using Velmo::AnalyticsHeartbeatHost;
using Velmo::GameAnalytics;
using Velmo::AOT::LocalPlayerIdentity;
using Velmo::AOT::LocalVersionStore;
using Velmo::Testing::TelemetryTest;

namespace {

class GameAnalyticsTest : public TelemetryTest {
protected:
    // The folder the client itself uses. A test that opens a store here either blocks the client
    // or proves that the client has let go.
    std::string QueueFolder() const { return _dir.File("zum-analytics"); }
};

}  // namespace

TEST_F(GameAnalyticsTest, EventsCarryTheShellsSettingsAndThePlayerAsAnonymousAndUser) {
    Application::SetVersion("1.4.0");
    // Sent without waiting for the queue's count or timer, so the request is there after one
    // Settle.
    GameAnalytics::TrackImmediate("level_start");
    Settle();

    const auto requests = _server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/analytics/v1/ingest");
    EXPECT_EQ(requests[0].Header("X-Project-Key"), Velmo::Testing::TestProjectKey);

    const std::string uuid = LocalPlayerIdentity::GetUuid();
    // No session events: only the profile event of the identify at build time, then ours.
    ASSERT_EQ(_ingest.Names(), (std::vector<std::string>{"user_profile", "level_start"}));
    const auto profile = _ingest.Events()[0];
    EXPECT_EQ(Props(profile).at("display_name"), LocalPlayerIdentity::GetDisplayName());

    const auto ev = _ingest.Events()[1];
    EXPECT_EQ(ev.at("project_id"), "velmo");
    EXPECT_EQ(ev.at("environment"), "development");
    EXPECT_EQ(ev.at("channel"), "official");
    // One stored id fills both fields, so a player has the same anonymous and user id from the
    // first event on.
    EXPECT_EQ(ev.at("anonymous_id"), uuid);
    EXPECT_EQ(ev.at("user_id"), uuid);
    EXPECT_EQ(ev.at("app_version"), "1.4.0");  // nothing stored yet: the package's version
    EXPECT_EQ(ev.at("platform"), "android");
    EXPECT_EQ(ev.at("event_version"), 1);
    // The exact text shows that a release build adds no "development" property, not even as false.
    EXPECT_EQ(Props(ev).dump(), R"({"res_version":"0"})");

    EXPECT_TRUE(std::filesystem::exists(QueueFolder() + "/queue.lock"));
}

TEST_F(GameAnalyticsTest, StoredFullVersionIsTheAppVersionWord) {
    Application::SetVersion("1.4.0");
    Velmo::AOT::VelmoVersionInfo info;
    // The five numbers are joined with dots and the platform follows an underscore, giving
    // 1.4.0.12.7_android. This replaces the package's 1.4.0 set above, and res_version turns from
    // "0" to "12".
    info.AppMajor = 1, info.AppMinor = 4, info.AppPatch = 0, info.ResVersion = 12, info.CodeVersion = 7;
    info.Platform = "android";
    LocalVersionStore::SaveApplied(info);

    GameAnalytics::TrackImmediate("level_start");
    Settle();
    const auto ev = _ingest.Named("level_start").at(0);
    EXPECT_EQ(ev.at("app_version"), "1.4.0.12.7_android");
    EXPECT_EQ(Props(ev).at("res_version"), "12");
}

TEST_F(GameAnalyticsTest, QueuedEventsLeaveAtFiftyOrAfterFifteenSeconds) {
    GameAnalytics::Track("level_start");  // with the profile event: two queued
    auto* client = GameAnalytics::Client();
    ASSERT_NE(client, nullptr);
    // 14 s is below the limit and the next second reaches 15, which starts the send. IsSending is
    // read straight after each tick, before Settle can finish the request.
    client->Tick(14.0f);
    EXPECT_FALSE(client->Buffer().IsSending());
    client->Tick(1.0f);
    EXPECT_TRUE(client->Buffer().IsSending());
    Settle();
    EXPECT_EQ(_ingest.Events().size(), 2u);

    for (int i = 0; i < 49; ++i) GameAnalytics::Track("tap");
    // A tick of zero seconds rules out the timer, so the count alone decides: 49 queued events
    // stay, and the fiftieth starts the send.
    client->Tick(0.0f);
    EXPECT_FALSE(client->Buffer().IsSending());
    GameAnalytics::Track("tap");
    client->Tick(0.0f);
    EXPECT_TRUE(client->Buffer().IsSending());
    Settle();
    EXPECT_EQ(_ingest.Named("tap").size(), 50u);
    // The two profile-batch events went in one request and the fifty taps in another, so a batch
    // is not split.
    EXPECT_EQ(_server.RequestCount(), 2u);
}

TEST_F(GameAnalyticsTest, WebPlayerKeepsItsQueueInMemory) {
    Application::SetPlatform(Engine::Platform::WebPlayer);
    GameAnalytics::TrackImmediate("level_start");
    Settle();
    EXPECT_EQ(_ingest.Named("level_start").size(), 1u);
    // Not even the folder is created, so there is no queue on disk to find after a restart.
    EXPECT_FALSE(std::filesystem::exists(QueueFolder()));
}

// Each role in its own process: the role is read from the command line once.
struct SkipCase {
    const char* name;
    bool batch;
    bool stressFlag;
    bool editor;
    bool developmentBuild;
    // Turns on reporting for development builds; it does not help a run that is skipped for
    // another reason.
    bool devReport;
    // The expected outcome: true if this run builds the client and the host.
    bool reports;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class GameAnalyticsSkipTest : public TelemetryTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(GameAnalyticsSkipTest, OnlyReportingRunsBuildTheClientAndTheHost) {
    const SkipCase& c = GetParam();
    // The role inputs are set before RunStartup, because the first question about the role fixes
    // the answer taken from the command line.
    Application::SetBatchMode(c.batch);
    Application::SetCommandLineArgs(c.stressFlag ? std::vector<std::string>{"p", "-velmoStressClient"}
                                                 : std::vector<std::string>{"p"});
    Application::SetEditor(c.editor);
    Application::SetDevelopmentBuild(c.developmentBuild);
    // Left unset in the other cases, so that they run with the switch's default, which is off.
    if (c.devReport) GameAnalytics::SetDevReportEnabled(true);

    Application::RunStartup();
    EXPECT_EQ(GameAnalytics::ShouldSkip(), !c.reports);
    EXPECT_EQ(Engine::Entity::Find("AnalyticsHeartbeatHost") != nullptr, c.reports);
    // Searches by component as well as by name, so a host on an object with another name would be
    // noticed.
    EXPECT_EQ(Engine::FindFirst<AnalyticsHeartbeatHost>(true) != nullptr, c.reports);

    GameAnalytics::Track("level_start");
    GameAnalytics::Identify("Ace");
    // Track and Identify build the client on demand, so in a skipped run they must return before
    // doing so. The check stands after them for this reason.
    EXPECT_EQ(GameAnalytics::Client() != nullptr, c.reports);
    Settle();
    if (c.reports) {
        EXPECT_FALSE(_ingest.Named("level_start").empty());
    } else {
        EXPECT_EQ(_server.RequestCount(), 0u);
    }
}

// The flags follow the order of the fields: batch, stressFlag, editor, developmentBuild,
// devReport, reports. The last row shows which rule wins: batch mode is skipped even when a
// development build has its reporting switched on.
INSTANTIATE_TEST_SUITE_P(Roles, GameAnalyticsSkipTest,
                         ::testing::Values(SkipCase{"client", false, false, false, false, false, true},
                                           SkipCase{"dedicated_server", true, false, false, false, false, false},
                                           SkipCase{"batch_stress_client", true, true, false, false, false, false},
                                           SkipCase{"stress_client", false, true, false, false, false, false},
                                           SkipCase{"dev_build", false, false, false, true, false, false},
                                           SkipCase{"editor", false, false, true, false, false, false},
                                           SkipCase{"dev_build_reporting", false, false, false, true, true, true},
                                           SkipCase{"dedicated_server_reporting", true, false, false, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each case in its own process, as above.
struct OffCase {
    const char* name;
    bool batch;
    const char* projectKey;
    const char* line;  // the start-up line, or null for none
};

void PrintTo(const OffCase& c, std::ostream* os) { *os << c.name; }

class GameAnalyticsOffTest : public TelemetryTest, public ::testing::WithParamInterface<OffCase> {};

TEST_P(GameAnalyticsOffTest, StartUpSaysOnceWhyTelemetryIsOff) {
    const OffCase& c = GetParam();
    Velmo::Internal::GameAnalyticsSettings::OverrideForTests(_server.Url("/analytics"), c.projectKey);
    Application::SetBatchMode(c.batch);
    LogCapture log;
    Application::RunStartup();
    std::vector<std::string> lines;
    for (const std::string& m : log.Messages(LogType::Log))
        if (m.find("telemetry is off") != std::string::npos) lines.push_back(m);
    if (c.line) {
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    } else {
        EXPECT_TRUE(lines.empty());
    }
    // Without a key the events still go to the on-disk queue, as in every build.
    if (!c.batch) {
        GameAnalytics::Track("level_start");
        ASSERT_NE(GameAnalytics::Client(), nullptr);
        EXPECT_TRUE(std::filesystem::exists(_dir.File("zum-analytics/queue.lock")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, GameAnalyticsOffTest,
    ::testing::Values(
        OffCase{"no_project_key", false, "",
                "[Analytics] game telemetry is off: this build has no project key (VELMO_ANALYTICS_PROJECT_KEY is "
                "empty); its events wait in the on-disk queue for a build that has one"},
        OffCase{"batch_mode", true, Velmo::Testing::TestProjectKey,
                "[Analytics] game telemetry is off: the engine runs in batch mode (--batchmode, as a dedicated server "
                "does)"},
        OffCase{"batch_mode_without_key", true, "",
                "[Analytics] game telemetry is off: the engine runs in batch mode (--batchmode, as a dedicated server "
                "does)"},
        OffCase{"reporting", false, Velmo::Testing::TestProjectKey, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameAnalyticsTest, DevReportSwitchIsStoredAndTakesEffectAtTheNextTrack) {
    Application::SetDevelopmentBuild(true);
    EXPECT_FALSE(GameAnalytics::DevReportEnabled());
    GameAnalytics::Track("level_start");
    // A skipped call leaves no mark, unlike a failed build: once the switch is on, the next track
    // builds the client without a rebind.
    EXPECT_EQ(GameAnalytics::Client(), nullptr);

    GameAnalytics::SetDevReportEnabled(true);
    PreferenceStore::Reload();  // written through to disk at once
    EXPECT_EQ(PreferenceStore::GetInt(GameAnalytics::DevReportPrefsKey), 1);
    EXPECT_TRUE(GameAnalytics::DevReportEnabled());

    GameAnalytics::TrackImmediate("level_start");
    ASSERT_NE(GameAnalytics::Client(), nullptr);
    Settle();
    EXPECT_EQ(Props(_ingest.Named("level_start").at(0)).dump(), R"({"res_version":"0","development":true})");
}

TEST_F(GameAnalyticsTest, CommonPropertiesJoinEveryEvent) {
    // Needed by the rows with a development build, which would otherwise be skipped and deliver
    // nothing.
    GameAnalytics::SetDevReportEnabled(true);
    LocalVersionStore::SetResVersion(12);

    struct Case {
        // Also the key for finding the row's event, since _ingest keeps those of earlier rows; the
        // names must differ.
        const char* event;
        bool dev;
        std::function<GameAnalytics::Properties()> props;  // empty: no property set
        bool enrich;
        const char* expected;
    };
    // Shows who wins for each property. A caller's res_version replaces the stored 12. A caller's
    // "development" of false survives in a release build but is overruled in a development build.
    // The enrich callback can replace the common res_version, and the key it adds comes last.
    const Case cases[] = {
        {"null_props", false, {}, false, R"({"res_version":"12"})"},
        {"null_props_dev", true, {}, false, R"({"res_version":"12","development":true})"},
        {"caller_values_dev", true,
         [] { return GameAnalytics::Props().Set("res_version", "9").Set("development", false); }, false,
         R"({"res_version":"9","development":true})"},
        {"caller_values", false,
         [] { return GameAnalytics::Props().Set("res_version", "9").Set("development", false); }, false,
         R"({"res_version":"9","development":false})"},
        {"enriched", true, {}, true, R"({"res_version":"enriched","development":true,"build":"b1"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // Changed while one client stays in use, so the property has to be worked out for each
        // event and not when the client is built.
        Application::SetDevelopmentBuild(c.dev);
        if (c.enrich) {
            GameAnalytics::SetEnrich([](GameAnalytics::Properties& p) { p.Set("res_version", "enriched").Set("build", "b1"); });
        } else {
            // The callback outlives the call that set it, so each row sets or clears it.
            GameAnalytics::SetEnrich(nullptr);
        }
        if (c.props) {
            auto props = c.props();
            GameAnalytics::TrackImmediate(c.event, &props);
        } else {
            GameAnalytics::TrackImmediate(c.event);
        }
        Settle();
        auto events = _ingest.Named(c.event);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(Props(events[0]).dump(), c.expected);
    }
}

TEST_F(GameAnalyticsTest, RefusedEventsAreLoggedAndNeverThrown) {
    LogCapture log;
    // Building the properties does not refuse the bad key; the refusal comes when they are
    // tracked.
    auto bad = GameAnalytics::Props().Set("Bad-Key", 1);
    GameAnalytics::Track("Bad Name");
    GameAnalytics::Track("with_bad_props", &bad);
    EXPECT_EQ(log.Messages(LogType::Warning),
              (std::vector<std::string>{"[Analytics] track Bad Name failed: invalid_event",
                                        "[Analytics] track with_bad_props failed: invalid_property"}));
}

TEST_F(GameAnalyticsTest, FailedBuildLatchesUntilARebind) {
    // Holds the queue folder, so the client's store cannot open it and the build fails.
    auto holder = std::make_unique<FileAnalyticsQueueStore>(QueueFolder());
    LogCapture log;
    GameAnalytics::Track("level_start");
    GameAnalytics::TrackImmediate("level_start");
    GameAnalytics::Identify("Ace");
    EXPECT_EQ(GameAnalytics::Client(), nullptr);
    const auto warnings = log.Messages(LogType::Warning);
    // Three calls but one warning: after the first failure the others give up without trying
    // again.
    ASSERT_EQ(warnings.size(), 1u);
    // A search from position 0 that finds its text at 0 is a prefix test; the reason after it is
    // left open.
    EXPECT_EQ(warnings[0].rfind("[Analytics] init failed: ", 0), 0u) << warnings[0];

    holder->Dispose();
    holder.reset();
    // The folder is free by now, so a new attempt would succeed. The client stays null because the
    // failure is remembered.
    GameAnalytics::Track("level_start");
    EXPECT_EQ(GameAnalytics::Client(), nullptr);  // latched
    EXPECT_EQ(log.Count(LogType::Warning), 1u);

    // Clears the remembered failure and builds the client at once, with no Track call needed.
    GameAnalytics::RebindAfterAccountSwitch();
    EXPECT_NE(GameAnalytics::Client(), nullptr);
}

TEST_F(GameAnalyticsTest, ClientRefusingTheStoredUuidReleasesTheQueueFolder) {
    // A stored uuid the client will not take: the store was already open when the client refused.
    PreferenceStore::SetString(LocalPlayerIdentity::UuidPrefsKey, std::string(200, 'a'));
    LogCapture log;
    GameAnalytics::Track("level_start");
    EXPECT_EQ(GameAnalytics::Client(), nullptr);
    EXPECT_EQ(log.Messages(LogType::Warning),
              std::vector<std::string>{"[Analytics] init failed: invalid_anonymous_id"});
    auto store = std::make_unique<FileAnalyticsQueueStore>(QueueFolder());
    // Opening the store shows that the failed build gave the folder back. It is empty because the
    // event was refused along with the client and never queued.
    EXPECT_TRUE(store->Load().empty());
    store->Dispose();
}

TEST_F(GameAnalyticsTest, RebindAfterAccountSwitchReportsTheNewPlayer) {
    GameAnalytics::TrackImmediate("before");
    const std::string oldUuid = LocalPlayerIdentity::GetUuid();
    Settle();

    // The reset must come before the rebind: the client takes its ids when it is built, so
    // rebinding first would keep reporting the old player.
    LocalPlayerIdentity::ResetLocalAccount();
    const std::string newUuid = LocalPlayerIdentity::GetUuid();
    ASSERT_NE(newUuid, oldUuid);
    GameAnalytics::RebindAfterAccountSwitch();
    ASSERT_NE(GameAnalytics::Client(), nullptr);
    GameAnalytics::TrackImmediate("after");
    Settle();

    const auto before = _ingest.Named("before").at(0);
    EXPECT_EQ(before.at("anonymous_id"), oldUuid);
    const auto after = _ingest.Named("after").at(0);
    EXPECT_EQ(after.at("anonymous_id"), newUuid);
    EXPECT_EQ(after.at("user_id"), newUuid);
    // One profile event per client: the new player's name.
    const auto profiles = _ingest.Named("user_profile");
    // Both clients identified the player as they were built, and _ingest holds the events of both,
    // so the second entry belongs to the new player.
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[1].at("user_id"), newUuid);
}

TEST_F(GameAnalyticsTest, RepeatedRebindsNeverLoseTheQueueFolder) {
    // The previous store's writer may still be draining when the next client opens the folder.
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        GameAnalytics::Track("tap");
        // Replaces the client while the tap just tracked is still queued. The new client has to
        // wait for the old store to finish and then open the same folder.
        GameAnalytics::RebindAfterAccountSwitch();
        ASSERT_NE(GameAnalytics::Client(), nullptr);
    }
    Settle();
    // Each tap arrives once, though its client was replaced right after it was tracked: none is
    // lost in the handover and none is sent twice.
    EXPECT_EQ(_ingest.Named("tap").size(), 20u);
}

TEST_F(GameAnalyticsTest, IdentifyTrimsTheNameAndFallsBackToTheStoredOne) {
    // Set before the first call, because that call builds the client and sends the stored name.
    LocalPlayerIdentity::SetDisplayName("Stored");
    GameAnalytics::Identify("   ");    // the stored name: already sent when the client was built
    GameAnalytics::Identify("  Ace ");  // trimmed
    GameAnalytics::Identify("");       // back to the stored name
    Settle();
    std::vector<std::string> names;
    for (const auto& ev : _ingest.Named("user_profile")) names.push_back(Props(ev).at("display_name"));
    // A name is compared with the last one sent, not with all earlier ones. The blank name
    // resolves to "Stored" and is a repeat, so it adds nothing, while going back to "Stored" after
    // "Ace" is a change and is sent.
    EXPECT_EQ(names, (std::vector<std::string>{"Stored", "Ace", "Stored"}));
}

TEST_F(GameAnalyticsTest, RefusedIdentityIsLogged) {
    // Builds the client before the log is captured, so the list below can hold nothing but the
    // refusal.
    GameAnalytics::Track("level_start");
    LogCapture log;
    GameAnalytics::Identify(std::string(300, 'n'));
    EXPECT_EQ(log.Messages(LogType::Warning),
              std::vector<std::string>{"[Analytics] identify failed: invalid_identity"});
}

TEST_F(GameAnalyticsTest, TickCallbackGetsTheFrameTimeAndCanBeRemoved) {
    std::vector<float> seen;
    GameAnalytics::SetTick([&](float dt) { seen.push_back(dt); });
    GameAnalytics::Pump(0.25f);
    // Null removes the callback, so the 0.5 s pump adds no entry. It also matters for lifetime:
    // the callback refers to a local vector and must not stay set after the test.
    GameAnalytics::SetTick(nullptr);
    GameAnalytics::Pump(0.5f);
    EXPECT_EQ(seen, std::vector<float>{0.25f});
}

TEST_F(GameAnalyticsTest, ShutdownForgetsTheClientBeforeDisposingIt) {
    GameAnalytics::Track("level_start");
    ASSERT_NE(GameAnalytics::Client(), nullptr);
    GameAnalytics::Shutdown();
    EXPECT_EQ(GameAnalytics::Client(), nullptr);
    // Disposed: the queue folder is free for another store, with the queued events saved in it.
    auto store = std::make_unique<FileAnalyticsQueueStore>(QueueFolder());
    // The profile event from building the client and level_start, both saved without having been
    // sent.
    EXPECT_EQ(store->Load().size(), 2u);
    store->Dispose();
}

TEST(GameAnalyticsRules, PlatformWord) {
    struct Case {
        const char* stored;
        bool web;
        const char* word;
    };
    // Upper and lower case are treated alike, and a stored word wins over the web flag. The flag
    // decides when nothing is stored. Any other word becomes "pc", and so does "android " with its
    // trailing space, since the word is not trimmed.
    const Case cases[] = {{"android", false, "android"}, {"ANDROID", true, "android"}, {"AnDroid", false, "android"},
                          {"iOS", false, "ios"},         {"win64", false, "pc"},       {"", true, "web"},
                          {"android ", false, "pc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(Velmo::Internal::PlatformWord(c.stored, c.web), c.word);
    }
    EXPECT_EQ(GameAnalytics::ResolvePlatform(), "android");
}
