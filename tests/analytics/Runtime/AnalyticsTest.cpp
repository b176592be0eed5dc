/*
 * Exercises the static Analytics facade in the states it can meet: before startup, during it, with
 * a running client, and after a null configuration. The facade holds sink, configuration and
 * identity as pending statics, read here through AnalyticsFacadeAccess, and the client inside the
 * subsystem, reached through Instance(), is built from them. Most tests give the facade a
 * recording sink, track events, run the delivery and then look at what the sink received. The
 * order of calls around Startup matters, because pending values given before it are dropped while
 * those given inside its callback survive.
 */
#include "analytics/Runtime/Analytics.h"

#include "analytics/Runtime/AnalyticsLaunch.h"
#include "analytics/Runtime/Internal/AnalyticsFacadeAccess.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/LogCapture.h"
#include "tests/analytics/Runtime/AnalyticsFacadeFixture.h"

#include "Engine/Core/Application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace RuRoviVevuzivad::Analytics;
using Engine::LogType;
using Engine::Testing::LogCapture;
using Internal::AnalyticsFacadeAccess;
using Testing::AnalyticsFacadeTest;

namespace {

TEST_F(AnalyticsFacadeTest, SettingsGivenBeforeTheSubsystemExistsAreKeptAndApplied) {
    LogCapture log;
    AnalyticsConfig config = Config();
    // The callback runs while no subsystem can be found yet, so these calls can only store their
    // values. "early" is refused and not queued, which is why it is missing from the list of
    // tracked events further down.
    Startup([&] {
        Analytics::SetSink(sink);
        Analytics::Identify("u-1", "Ann");
        Analytics::Initialize(config);
        // The facade keeps its own copy.
        config.ProjectId = "changed";
        // Both edits come after Initialize. If the facade looked at the caller's object again, the
        // pending project id and the one on the sent event would read "changed".
        config.Enabled = false;
        EXPECT_FALSE(Analytics::TryTrack("early"));
        EXPECT_FALSE(Analytics::IsReady());
    });
    EXPECT_TRUE(log.Contains("[SubsystemManager] Subsystem of type AnalyticsSubsystem not found.", LogType::Warning));
    EXPECT_EQ(AnalyticsFacadeAccess::PendingConfig()->ProjectId, "proj");

    ASSERT_NE(Instance(), nullptr);
    EXPECT_TRUE(Analytics::IsReady());
    EXPECT_EQ(Instance()->ConfigurationError(), std::nullopt);
    EXPECT_FALSE(Instance()->SessionId().empty());
    EXPECT_TRUE(Analytics::TryTrack("level_up"));
    Deliver();

    // Identify was given a display name, so the new client reports a user_profile event of its
    // own, ahead of the first event the test tracks.
    EXPECT_EQ(Tracked(), (std::vector<std::string>{"user_profile", "level_up"}));
    const AnalyticsEventPtr ev = Sent("level_up");
    EXPECT_EQ(ev->ProjectId(), "proj");
    EXPECT_EQ(ev->UserId(), "u-1");
    EXPECT_EQ(ev->AppVersion(), "1.2.3");
    EXPECT_EQ(ev->Platform(), "android");
}

TEST_F(AnalyticsFacadeTest, CallsWithoutTheSubsystemDoNothingButKeepTheirValue) {
    // Nothing has started: no subsystem at all.
    Analytics::Initialize(Config());
    // An absent user id is stored as an empty string, not as "no value". That keeps "Identify was
    // called without a user" apart from "Identify was never called", which the has_value() check
    // after Startup relies on.
    Analytics::Identify(std::nullopt);
    EXPECT_FALSE(Analytics::TryTrack("x"));
    EXPECT_FALSE(Analytics::TryTrackImmediate("x"));
    Analytics::Track("x");
    Analytics::TrackImmediate("x");
    Analytics::Flush();
    EXPECT_FALSE(Analytics::IsReady());
    // The pointer starts out non-null on purpose: only a TryGet that writes null on failure passes
    // the next two checks, one that leaves its argument alone does not. The address is never
    // dereferenced.
    AnalyticsSubsystem* found = reinterpret_cast<AnalyticsSubsystem*>(1);
    EXPECT_FALSE(Analytics::TryGet(found));
    EXPECT_EQ(found, nullptr);

    EXPECT_TRUE(AnalyticsFacadeAccess::PendingConfig().has_value());
    EXPECT_EQ(AnalyticsFacadeAccess::PendingUserId(), "");
    EXPECT_EQ(AnalyticsFacadeAccess::PendingDisplayName(), std::nullopt);

    // The registration stage forgets them.
    Startup();
    EXPECT_FALSE(AnalyticsFacadeAccess::PendingConfig().has_value());
    EXPECT_FALSE(AnalyticsFacadeAccess::PendingUserId().has_value());
    // With the pending configuration gone there is nothing to build a client from. That state is
    // no configuration error, yet it is not ready either, so callers cannot take a missing error
    // for readiness.
    EXPECT_EQ(Instance()->ConfigurationError(), std::nullopt);
    EXPECT_FALSE(Analytics::IsReady());
}

TEST_F(AnalyticsFacadeTest, NullConfigurationDisposesTheClientWithoutALogLine) {
    Startup([&] { Analytics::SetSink(sink); });
    Analytics::Initialize(Config());
    ASSERT_TRUE(Analytics::IsReady());

    // Capturing starts after the valid Initialize, so only lines caused by the null configuration
    // and the refused event are looked at.
    LogCapture log;
    Analytics::Initialize(nullptr);
    EXPECT_EQ(Instance()->ConfigurationError(), "missing_config");
    EXPECT_FALSE(Analytics::IsReady());
    // The buffer goes away with the client, so a pointer taken from Buffer() must not be kept
    // across a call to Initialize(nullptr).
    EXPECT_EQ(Instance()->Buffer(), nullptr);
    EXPECT_EQ(Instance()->SessionId(), "");
    EXPECT_FALSE(Analytics::TryTrack("after"));
    EXPECT_FALSE(log.Contains("[Analytics]"));
}

TEST_F(AnalyticsFacadeTest, MissingEndpointFailsUntilACustomSinkArrives) {
    Startup();
    LogCapture log;
    // This configuration fails only because no sink was set: the default route needs an endpoint.
    // The list comparison below also proves that exactly one warning is written.
    Analytics::Initialize(Config());
    EXPECT_EQ(Instance()->ConfigurationError(), "invalid_endpoint_or_key");
    EXPECT_EQ(log.Messages(LogType::Warning), std::vector<std::string>{"[Analytics] invalid_endpoint_or_key"});
    EXPECT_FALSE(Analytics::TryTrack("x"));

    // Setting a sink is enough to recover. The configuration that failed is still pending and is
    // tried again, without a second Initialize.
    Analytics::SetSink(sink);
    EXPECT_EQ(Instance()->ConfigurationError(), std::nullopt);
    EXPECT_TRUE(Analytics::TryTrack("after_sink"));
    Deliver();
    EXPECT_EQ(Tracked(), std::vector<std::string>{"after_sink"});
}

TEST_F(AnalyticsFacadeTest, SetSinkSwapsTheRunningClientsSinkWithoutRebuildingIt) {
    Startup([&] { Analytics::SetSink(sink); });
    Analytics::Initialize(Config());
    const std::string session = Instance()->SessionId();
    // Session id and buffer address serve as marks of the running client: if both are unchanged
    // after the swap, the client was kept and not built again.
    AnalyticsBuffer* buffer = Instance()->Buffer();

    // A null sink is ignored, so the pending one stays in place and the client is never left
    // without a destination.
    Analytics::SetSink(nullptr);
    EXPECT_EQ(AnalyticsFacadeAccess::PendingSink(), sink);

    auto second = std::make_shared<MemoryAnalyticsSink>();
    Analytics::SetSink(second);
    EXPECT_EQ(AnalyticsFacadeAccess::PendingSink(), second);
    EXPECT_EQ(Instance()->SessionId(), session);
    EXPECT_EQ(Instance()->Buffer(), buffer);
    ASSERT_TRUE(Analytics::TryTrackImmediate("swapped"));
    Engine::Application::RunFrame(0.1f);
    EXPECT_EQ(sink->SendCount, 0);
    ASSERT_GE(second->SendCount, 1);
    EXPECT_EQ(second->Events.back()->Name(), "swapped");
}

TEST_F(AnalyticsFacadeTest, PendingIdentityIsReplayedIntoEveryLaterClient) {
    Startup([&] { Analytics::SetSink(sink); });
    Analytics::Identify("u-7", "Bo");
    Analytics::Initialize(Config());
    ASSERT_TRUE(Analytics::TryTrack("first"));
    Deliver();
    EXPECT_EQ(Sent("first")->UserId(), "u-7");

    // A rebuilt client takes the identity over again.
    Analytics::Initialize(Config());
    // The identity lives in the facade's pending statics and not in the client, so a second
    // Initialize needs no new Identify to stamp "u-7" on the event.
    ASSERT_TRUE(Analytics::TryTrack("second"));
    Deliver();
    EXPECT_EQ(Sent("second")->UserId(), "u-7");

    // Logout overwrites the pending id with an empty string. If it reset only the running client,
    // the next Initialize would bring "u-7" back.
    Analytics::Logout();
    EXPECT_EQ(AnalyticsFacadeAccess::PendingUserId(), "");
    EXPECT_EQ(AnalyticsFacadeAccess::PendingDisplayName(), std::nullopt);
    Analytics::Initialize(Config());
    ASSERT_TRUE(Analytics::TryTrack("third"));
    Deliver();
    EXPECT_EQ(Sent("third")->UserId(), "");
}

TEST_F(AnalyticsFacadeTest, TracksThroughTheHttpSinkWhenNoCustomSinkIsSet) {
    Engine::Testing::LoopbackServer server;
    // The answer is a failure on purpose; the test needs only the arrival of the request, not an
    // accepted delivery.
    server.Post("/v1/ingest", [](const Engine::Testing::LoopbackRequest&, Engine::Testing::LoopbackResponse& r) {
        r.status = 503;
    });
    Startup();
    Analytics::Initialize(HttpConfig(server.BaseUrl() + "/"));
    ASSERT_EQ(Instance()->ConfigurationError(), std::nullopt);
    ASSERT_TRUE(Analytics::TryTrackImmediate("over_http"));
    // Frames drive the sending, but the server answers in real time, so each round does both. 400
    // rounds give at least 400 x 5 ms = 2 s of waiting before the loop gives up.
    for (int i = 0; i < 400 && server.RequestCount() == 0; ++i) {
        Engine::Application::RunFrame(0.05f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // At least one and not exactly one, because a 503 leads to a retry and further frames may send
    // the batch again.
    ASSERT_GE(server.RequestCount(), 1u);
    const auto request = server.Requests().front();
    EXPECT_EQ(request.Header("X-Project-Key"), "key");
    EXPECT_NE(request.body.find("\"over_http\""), std::string::npos);
}

TEST(AnalyticsStatics, ResetStaticsRenewsTheLaunchId) {
    // Taken as a copy, so that renewing the static cannot change the value it is compared with.
    const std::string before = AnalyticsLaunch::Id();
    AnalyticsFacadeAccess::ResetStatics();
    EXPECT_NE(AnalyticsLaunch::Id(), before);
}

}  // namespace
