/*
 * Runs the analytics subsystem through whole application life cycles: start-up, configuration,
 * frames, pause and quit. The fixture sets the sink before the framework creates anything, applies
 * a configuration through the facade, and then moves the manual clock frame by frame, so timing is
 * exact. Results are read from the events the sink received, from the folders and locks of the
 * queue on disk, and from the stored preferences. Tests that loop over cases with their own
 * start-up call ResetForTests first, because each start-up run needs a fresh application state.
 */
#include "analytics/Runtime/AnalyticsSubsystem.h"

#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"
#include "tests/analytics/Support/QueueStoreSupport.h"
#include "analytics/Runtime/Internal/AnalyticsLifecycleHook.h"
#include "analytics/Runtime/Sink/AnalyticsDelivery.h"
#include "tests/Support/LogCapture.h"
#include "tests/analytics/Runtime/AnalyticsFacadeFixture.h"

#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Crypto.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace RuRoviVevuzivad::Analytics;
using Engine::Application;
using Engine::LogType;
using Engine::Testing::LogCapture;
using Testing::AnalyticsFacadeTest;

namespace fs = std::filesystem;

namespace {

// Must equal the key the subsystem itself uses, since the tests both read the id under it and
// plant a bad one.
constexpr const char* InstallationKey = "zum.analytics.installation.v2";

// A missing root gives an empty set, where directory_iterator would throw. The set also makes the
// comparison independent of the order in which the file system lists entries.
std::set<std::string> Subfolders(const std::string& root) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.is_directory()) out.insert(entry.path().filename().string());
    return out;
}


class AnalyticsSubsystemTest : public AnalyticsFacadeTest {
protected:
    // Starts the framework with the sink set and the configuration applied.
    void Run(const AnalyticsConfig& config) {
        // The sink is set in the early start-up step, and the configuration follows once the
        // framework is running. A failed ASSERT in here ends only this method, and the calling
        // test goes on.
        Startup([&] { Analytics::SetSink(sink); });
        Analytics::Initialize(config);
        ASSERT_NE(Instance(), nullptr);
        ASSERT_EQ(Instance()->ConfigurationError(), std::nullopt);
    }
    // The folder name is the hash of project, environment and endpoint joined by slashes. The
    // endpoint is fixed here in its trimmed form and not taken from config, so this fits only the
    // test that uses that endpoint.
    std::string ScopeFolder(const AnalyticsConfig& config, const std::string& root) const {
        return root + "/" + Engine::Crypto::Sha256Hex(config.ProjectId + "/" + config.Environment + "/" + "https://in.example/a");
    }
};

// Three configurations lead to two folders: one or two trailing slashes on the endpoint are
// trimmed before hashing, while another environment makes a new scope.
TEST_F(AnalyticsSubsystemTest, EachProjectEnvironmentAndEndpointGetsItsOwnQueueFolder) {
    AnalyticsConfig config = Config();
    config.Endpoint = "https://in.example/a/";
    Run(config);
    config.Endpoint = "https://in.example/a//";
    Analytics::Initialize(config);
    config.Endpoint = "https://in.example/a";
    config.Environment = "prod";
    Analytics::Initialize(config);

    const std::string root = data.File("queue");
    EXPECT_EQ(Subfolders(root), (std::set<std::string>{
                                    Engine::Crypto::Sha256Hex("proj/test/https://in.example/a"),
                                    Engine::Crypto::Sha256Hex("proj/prod/https://in.example/a"),
                                }));
    // The running client holds its folder's lock.
    EXPECT_TRUE(fs::exists(ScopeFolder(config, root) + "/queue.lock"));
    // config now holds the prod environment, the scope of the client created last, so a second
    // store on that folder must fail on the lock.
    EXPECT_THROW(FileAnalyticsQueueStore(ScopeFolder(config, root)), Engine::IOException);
}

TEST_F(AnalyticsSubsystemTest, WithoutAQueueDirectoryTheQueueLivesInThePersistentDataFolder) {
    AnalyticsConfig config = Config();
    config.QueueDirectory.clear();
    Run(config);
    // Without an endpoint the hashed text is just project and environment, with no trailing slash.
    EXPECT_EQ(Subfolders(data.File("zum-analytics")), std::set<std::string>{Engine::Crypto::Sha256Hex("proj/test")});
}

TEST_F(AnalyticsSubsystemTest, InstallationIdIsCreatedOnceAndKeptAcrossConfigurationsAndLaunches) {
    Run(Config());
    const std::string id = Engine::PreferenceStore::GetString(InstallationKey);
    Engine::Guid parsed;
    ASSERT_TRUE(Engine::Guid::TryParse(id, parsed));
    // Formatting the parsed id again must give the same text, which shows it was stored in the
    // hyphenated form and not in another one the parser accepts.
    EXPECT_EQ(id, parsed.ToString('D'));
    // Saved at once: the next launch reads it from the file.
    Engine::PreferenceStore::Reload();
    EXPECT_EQ(Engine::PreferenceStore::GetString(InstallationKey), id);

    ASSERT_TRUE(Analytics::TryTrack("one"));
    // Replaces the client under the same configuration. Both events must still carry the same id.
    Analytics::Initialize(Config());
    ASSERT_TRUE(Analytics::TryTrack("two"));
    Deliver();
    EXPECT_EQ(Sent("one")->AnonymousId(), id);
    EXPECT_EQ(Sent("two")->AnonymousId(), id);

    // A new start-up run, as a later launch.
    Application::ResetForTests();
    // Drops the values in memory, so the id can only come from the saved file.
    Engine::PreferenceStore::Reload();
    Run(Config());
    EXPECT_EQ(Engine::PreferenceStore::GetString(InstallationKey), id);
}

TEST_F(AnalyticsSubsystemTest, AQueueStoreThatCannotStartFallsBackToMemory) {
    const std::string blocker = data.File("not-a-folder");
    // A plain file stands where a folder is needed, so creating a queue folder beneath it fails on
    // every platform.
    std::ofstream(blocker) << "x";
    struct Case {
        const char* name;
        std::string queueDirectory;
        bool holdLock;
    };
    const Case cases[] = {
        {"lock held by another store", data.File("queue"), true},
        {"folder cannot be created", blocker + "/queue", false},
    };
    // Start-up runs once for both cases. Each Initialize below replaces the client of the case
    // before.
    Startup([&] { Analytics::SetSink(sink); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyticsConfig config = Config();
        config.QueueDirectory = c.queueDirectory;
        std::unique_ptr<FileAnalyticsQueueStore> holder;
        // The lock has to be taken before Initialize, on the exact folder the subsystem will
        // derive from this configuration.
        if (c.holdLock) holder = std::make_unique<FileAnalyticsQueueStore>(c.queueDirectory + "/" + Engine::Crypto::Sha256Hex("proj/test"));

        LogCapture log;
        Analytics::Initialize(config);
        // Losing persistence is a warning and not a configuration error: the client runs and
        // accepts events.
        EXPECT_EQ(Instance()->ConfigurationError(), std::nullopt);
        ASSERT_TRUE(Instance()->PersistenceWarning().has_value());
        EXPECT_EQ(log.Messages(LogType::Warning),
                  std::vector<std::string>{"[Analytics] persistence unavailable: " + *Instance()->PersistenceWarning()});
        EXPECT_TRUE(Analytics::TryTrack("kept_in_memory"));
        Deliver();
        if (holder) holder->Dispose();
    }
    // One event from each case, both delivered to the same sink from a queue in memory.
    EXPECT_EQ(Tracked(), (std::vector<std::string>{"kept_in_memory", "kept_in_memory"}));
}

TEST_F(AnalyticsSubsystemTest, AMalformedStoredInstallationIdLeavesNoClientAndReleasesTheStore) {
    // Planted before start-up, so the subsystem finds a stored id of 200 characters and does not
    // create its own.
    Engine::PreferenceStore::SetString(InstallationKey, std::string(200, 'x'));
    Startup([&] { Analytics::SetSink(sink); });
    LogCapture log;
    Analytics::Initialize(Config());
    // The error is the name of the exception type, and the same name appears in the log message.
    EXPECT_EQ(Instance()->ConfigurationError(), "ArgumentException");
    EXPECT_EQ(log.Messages(LogType::Warning),
              std::vector<std::string>{"[Analytics] initialization failed: ArgumentException"});
    EXPECT_EQ(Instance()->Buffer(), nullptr);
    EXPECT_FALSE(Analytics::TryTrack("x"));
    // The store built for the failed client gave its lock back.
    EXPECT_NO_THROW(FileAnalyticsQueueStore(data.File("queue") + "/" + Engine::Crypto::Sha256Hex("proj/test")));
}

TEST_F(AnalyticsSubsystemTest, AQuitGoesThroughAtOnceWithoutFlushTimeOrClient) {
    struct Case {
        const char* name;
        float quitFlushSeconds;
        bool configure;
        bool playing;
    };
    // Each case removes one condition for holding the quit: time to flush, a client to flush, or
    // play mode.
    for (const Case& c : {Case{"no flush time", 0.0f, true, true}, Case{"no client", 2.0f, false, true},
                          Case{"not playing: no hold and no hook", 2.0f, true, false}}) {
        SCOPED_TRACE(c.name);
        Application::ResetForTests();
        // Set before start-up, because whether the life cycle hook exists is settled there.
        Application::SetPlaying(c.playing);
        AnalyticsConfig config = Config();
        config.QuitFlushSeconds = c.quitFlushSeconds;
        Startup([&] {
            Analytics::SetSink(sink);
            if (c.configure) Analytics::Initialize(config);
        });
        if (c.configure) {
            ASSERT_TRUE(Analytics::TryTrack("queued"));
        }
        // The hook depends on play mode alone, so it is present even in the case without a client.
        EXPECT_EQ(Internal::AnalyticsLifecycleHook::Instance() != nullptr, c.playing);
        Application::Quit();
        EXPECT_TRUE(Application::IsQuitting());
    }
}

// The first Quit is refused and starts a flush. The subsystem then calls for the quit itself when
// the queue is empty, when the buffer pauses, or when the flush time has run out, whichever comes
// first.
TEST_F(AnalyticsSubsystemTest, QuitIsHeldWhileTheQueueFlushesAndTheSubsystemQuitsItselfWhenItEnds) {
    enum class End { QueueEmpties, BufferPauses, DeadlinePasses };
    struct Case {
        const char* name;
        End end;
    };
    for (const Case& c : {Case{"queue empties", End::QueueEmpties}, Case{"buffer pauses", End::BufferPauses},
                          Case{"deadline passes", End::DeadlinePasses}}) {
        SCOPED_TRACE(c.name);
        Application::ResetForTests();
        sink = std::make_shared<MemoryAnalyticsSink>();
        // With the callback held, a send begins but gets no answer until ReleaseHeld, which keeps
        // the queue from emptying. The pause case needs its answer at once.
        sink->HoldCallback = c.end != End::BufferPauses;
        if (c.end == End::BufferPauses)
            sink->NextResult = AnalyticsDelivery(AnalyticsDeliveryKind::Pause, std::nullopt, "paused", 0);
        AnalyticsConfig config = Config();
        config.QuitFlushSeconds = 1.0f;
        // Far longer than the flush time of 1 second, so the interval can't trigger the send and
        // only the flush on quit does.
        config.BatchIntervalSeconds = 60;
        Run(config);
        ASSERT_TRUE(Analytics::TryTrack("queued"));

        Application::Quit();
        EXPECT_FALSE(Application::IsQuitting());
        // Taken before the second Quit, so the deadline check also proves that asking again does
        // not extend the wait.
        const float requestedAt = Engine::Time::RealtimeSinceStartup();
        Application::Quit();  // refused again, without a second flush
        EXPECT_FALSE(Application::IsQuitting());

        switch (c.end) {
        case End::QueueEmpties:
            Application::RunFrame(0.1f);
            EXPECT_FALSE(Application::IsQuitting());
            // One send although Quit was called twice.
            ASSERT_EQ(sink->SendCount, 1);
            sink->ReleaseHeld();
            Application::RunFrame(0.1f);
            EXPECT_TRUE(Application::IsQuitting());
            // The session's progress was recorded before the flush.
            EXPECT_NE(Sent("session_progress"), nullptr);
            break;
        // A paused buffer will not deliver in the time left, so waiting for the deadline would be
        // pointless even though the event is still unsent.
        case End::BufferPauses:
            Application::RunFrame(0.1f);
            EXPECT_EQ(sink->SendCount, 1);
            EXPECT_TRUE(Application::IsQuitting());
            break;
        case End::DeadlinePasses:
            // Three frames make 0.75 seconds, still below the limit, and the fourth reaches 1.0.
            // The step 0.25 is exact in binary, which the comparison for equality below relies on.
            for (int frame = 0; frame < 3; ++frame) {
                Application::RunFrame(0.25f);
                ASSERT_FALSE(Application::IsQuitting()) << frame;
            }
            Application::RunFrame(0.25f);
            EXPECT_TRUE(Application::IsQuitting());
            EXPECT_EQ(Engine::Time::RealtimeSinceStartup(), requestedAt + 1.0f);
            break;
        }
    }
}

TEST_F(AnalyticsSubsystemTest, QuitDisposesTheClientOnceAndItsQueueSurvives) {
    // The sink never answers, so the event stays unacknowledged and must remain in the queue on
    // disk.
    sink->HoldCallback = true;
    AnalyticsConfig config = Config();
    config.QuitFlushSeconds = 0;
    Run(config);
    ASSERT_TRUE(Analytics::TryTrack("unsent"));
    Application::Quit();
    ASSERT_TRUE(Application::IsQuitting());
    EXPECT_FALSE(Analytics::IsReady());

    // Opening the folder again needs the lock the client held, so this also depends on the client
    // having been disposed.
    auto store = Testing::OpenStoreWhenFree(data.File("queue") + "/" + Engine::Crypto::Sha256Hex("proj/test"));
    std::vector<std::string> names;
    for (const auto& e : store->Load()) names.push_back(e->Name().value_or(""));
    // Exactly one of each: the tracked event is neither lost nor doubled, and a second disposal
    // would show up as a second session_end.
    EXPECT_EQ(std::count(names.begin(), names.end(), "unsent"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "session_end"), 1);
}

TEST_F(AnalyticsSubsystemTest, TicksOnUnscaledTimeAndFollowsThePauseNotifications) {
    AnalyticsConfig config = Config();
    config.BatchIntervalSeconds = 1.0f;
    Run(config);
    // With a time scale of 0, scaled time stands still. The two frames add up to 1.2 seconds of
    // unscaled time, which passes the batch interval of 1 second without a call to Flush.
    Engine::Time::SetTimeScale(0);
    ASSERT_TRUE(Analytics::TryTrack("batched"));
    Application::RunFrame(0.6f);
    Application::RunFrame(0.6f);
    EXPECT_EQ(Tracked(), std::vector<std::string>{"batched"});

    // The pause records session_progress, and a single frame of 0.1 seconds brings it to the sink,
    // well short of another batch interval. Tracking still works while paused.
    Application::SetPaused(true);
    Application::RunFrame(0.1f);
    EXPECT_NE(Sent("session_progress"), nullptr);
    EXPECT_TRUE(Analytics::TryTrack("after_pause"));
}

}  // namespace
