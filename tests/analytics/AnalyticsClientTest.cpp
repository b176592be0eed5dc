/*
 * Drives an AnalyticsClient through its public calls and checks the events that reach a memory
 * sink or a memory store. ClientRig supplies both, together with two hand-moved clocks: a wall
 * clock that stamps events and measures the pause gap, and a session clock that measures active
 * time. A test edits the configuration, calls Build, moves the clocks, acts on the client, then
 * reads the events back through Sent. Moving one clock without the other is how suspension is
 * imitated, so the choice of clock in a test is part of what it checks.
 */
#include "analytics/Runtime/AnalyticsClient.h"

#include "analytics/Runtime/AnalyticsLaunch.h"
#include "analytics/Runtime/Buffer/MemoryAnalyticsQueueStore.h"
#include "analytics/Runtime/Sink/MemoryAnalyticsSink.h"
#include "tests/analytics/Buffer/AnalyticsTestSupport.h"

#include <gtest/gtest.h>

using namespace RuRoviVevuzivad::Analytics;
using namespace RuRoviVevuzivad::Analytics::Testing;

namespace {

// Fixture for one client. Config edits belong before Build, which hands the configuration to the
// client. The rig keeps the sink and the clocks reachable so that a test can alter them while the
// client runs.
struct ClientRig {
    ManualUtc utc;
    std::shared_ptr<double> clock = std::make_shared<double>(5000);
    AnalyticsConfig config = TestConfig();
    std::shared_ptr<MemoryAnalyticsSink> sink = std::make_shared<MemoryAnalyticsSink>();
    // Not owned: it points into the store that Build gives to the client. It is null before Build
    // and must not be used once the client object is destroyed; reading it after Dispose is fine,
    // as the disposal test does.
    MemoryAnalyticsQueueStore* store = nullptr;
    std::unique_ptr<AnalyticsClient> client;

    // A batch of 100 is larger than the number of events a test here queues, so the batch count
    // neither triggers a send on its own nor splits what one Flush delivers.
    ClientRig() { config.BatchSize = 100; }

    // The raw store pointer has to be taken before the move, because afterwards the local owner is
    // empty. The clock function captures its own copy of the shared pointer, so it does not depend
    // on the rig's member.
    AnalyticsClient& Build(std::string anonymousId = "anon-1") {
        auto owned = std::make_unique<MemoryAnalyticsQueueStore>();
        store = owned.get();
        auto c = clock;
        client = std::make_unique<AnalyticsClient>(config, std::move(anonymousId), "1.2.3", "android", sink,
                                                   std::move(owned), utc.Source(), [c] { return *c; });
        return *client;
    }
    // Both clocks move together, as they do while the app is in the foreground.
    void Advance(double seconds) {
        *clock += seconds;
        utc.AdvanceSeconds(seconds);
    }
    // Everything queued so far, delivered through the memory sink.
    const AnalyticsEventList& Sent() {
        // The sink's list accumulates over the whole test, so a second call returns the earlier
        // events too. The result is a reference into the sink; tests that go on acting take a copy
        // with auto.
        client->Flush();
        return sink->Events;
    }
    std::vector<std::string> SentNames() { return Names(Sent()); }
};

// Reads the active time in milliseconds. A missing property gives -1, which no expectation here
// uses, so it fails as a wrong number instead of a null access. A value of another type makes
// std::get throw.
std::int64_t Duration(const AnalyticsEventPtr& ev) {
    const AnalyticsValue* v = ev->Props().Find("active_duration_ms");
    return v ? std::get<std::int64_t>(*v) : -1;
}

std::string Text(const AnalyticsEventPtr& ev, const char* key) {
    const AnalyticsValue* v = ev->Props().Find(key);
    return v ? std::get<std::string>(*v) : "<missing>";
}

// Filters by name and keeps the delivery order, so index 0 is the earliest event of that name.
std::vector<AnalyticsEventPtr> Named(const AnalyticsEventList& events, const std::string& name) {
    std::vector<AnalyticsEventPtr> out;
    for (const auto& e : events)
        if (e->Name() == name) out.push_back(e);
    return out;
}

}  // namespace

// Walks through accepted and refused arguments, including both sides of the 128-byte limit for the
// anonymous id, then checks who owns the store after a refusal.
TEST(AnalyticsClient, ConstructionRefusesBadConfigurationAndAnonymousId) {
    struct Case {
        const char* label;
        std::function<void(AnalyticsConfig&)> edit;
        std::string anonymousId;
        std::string message;  // "" = accepted
    } cases[] = {
        {"empty endpoint and key are fine", [](AnalyticsConfig&) {}, "anon", ""},
        {"empty project id", [](AnalyticsConfig& c) { c.ProjectId = ""; }, "anon", "invalid_scope"},
        {"bad budget", [](AnalyticsConfig& c) { c.BatchSize = 0; }, "anon", "invalid_delivery_budget"},
        {"empty anonymous id", [](AnalyticsConfig&) {}, "", "invalid_anonymous_id"},
        {"anonymous id of 129 bytes", [](AnalyticsConfig&) {}, std::string(129, 'a'), "invalid_anonymous_id"},
        {"anonymous id of 128 bytes", [](AnalyticsConfig&) {}, std::string(128, 'a'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ClientRig rig;
        c.edit(rig.config);
        try {
            rig.Build(c.anonymousId);
            // Reached when the constructor did not throw, so the row must be one that expects
            // acceptance.
            EXPECT_EQ(c.message, "");
        } catch (const Engine::ArgumentException& e) {
            // Compares just the beginning of the text, so the exception may add details after the
            // code. For an accepted row this compares two empty strings and passes, which is why
            // the next check is needed to report an unexpected exception.
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
            EXPECT_FALSE(c.message.empty()) << e.what();
            // The anonymous id is a separate argument, so its refusal is left out of the check
            // that the configuration is the parameter blamed.
            if (c.message.rfind("invalid_", 0) == 0 && c.message != "invalid_anonymous_id") {
                EXPECT_EQ(e.ParamName(), "config");
            }
        }
    }
    // A refused construction leaves the store with its giver, who disposes it.
    ClientRig rig;
    // Declared with the interface type on purpose. A pointer to the concrete store would first be
    // converted into a temporary, which would take the ownership, and the local pointer would be
    // empty whatever the constructor did.
    std::unique_ptr<IAnalyticsQueueStore> store = std::make_unique<MemoryAnalyticsQueueStore>();
    EXPECT_THROW(AnalyticsClient(rig.config, "anon", "1", "android", nullptr, std::move(store)),
                 Engine::ArgumentNullException);
    EXPECT_TRUE(store);
    rig.config.ProjectId = "";
    // The sink is valid this time, so the refusal comes from the empty project id. The same store
    // is offered again, which works because the first refusal did not take it.
    EXPECT_THROW(AnalyticsClient(rig.config, "anon", "1", "android", rig.sink, std::move(store)),
                 Engine::ArgumentException);
    EXPECT_TRUE(store);
}

// The clocks stand still here, so both events carry the same start time, and each has the session,
// identity and context values given to the constructor.
TEST(AnalyticsClient, StampsEventsWithSessionIdentityAndContext) {
    ClientRig rig;
    rig.config.ProjectKey = "";  // never looked at by the client
    rig.Build();
    const std::string session = rig.client->SessionId();
    EXPECT_EQ(session.size(), 36u);
    AnalyticsProperties props;
    props.Set("level", 3);
    EXPECT_TRUE(rig.client->TryTrack("level_up", &props));
    EXPECT_FALSE(rig.client->LastError());

    auto sent = rig.Sent();
    ASSERT_EQ(Names(sent), (std::vector<std::string>{"session_start", "level_up"}));
    EXPECT_EQ(Text(sent[0], "launch_id"), AnalyticsLaunch::Id());
    // The launch id is the sole property of session_start.
    EXPECT_EQ(sent[0]->Props().Count(), 1u);
    for (const auto& ev : sent) {
        EXPECT_EQ(ev->SessionId(), session);
        EXPECT_EQ(ev->AnonymousId(), "anon-1");
        EXPECT_EQ(ev->AppVersion(), "1.2.3");
        EXPECT_EQ(ev->Platform(), "android");
        EXPECT_EQ(ev->Time(), "2026-01-10T12:00:00.000Z");
    }
}

// Each refusal leaves its own code in LastError, and a later success clears it.
TEST(AnalyticsClient, RefusedTracksReportTheirReason) {
    ClientRig rig;
    rig.Build();
    AnalyticsProperties spoiled;
    // Set itself reports nothing here; the bad key comes to light when the properties are passed
    // to TryTrack.
    spoiled.Set("Bad Key", 1);
    EXPECT_FALSE(rig.client->TryTrack("evt", &spoiled));
    EXPECT_EQ(rig.client->LastError(), "invalid_property");
    EXPECT_FALSE(rig.client->TryTrack("Bad-Name"));
    EXPECT_EQ(rig.client->LastError(), "invalid_event");
    int sends = rig.sink->SendCount;
    EXPECT_FALSE(rig.client->TryTrackImmediate("Bad-Name"));
    EXPECT_EQ(rig.sink->SendCount, sends);  // a failed immediate track does not flush
    EXPECT_TRUE(rig.client->TryTrackImmediate("good"));
    EXPECT_EQ(rig.sink->SendCount, sends + 1);
    EXPECT_FALSE(rig.client->LastError());
}

// A short pause keeps the session id, and the active time goes on from where it stopped: 10
// seconds before the pause plus 5 after it give 15000, although the session clock moved 45 seconds
// in total.
TEST(AnalyticsClient, ResumeWithinTheWindowContinuesTheSession) {
    ClientRig rig;
    rig.Build();
    std::string session = rig.client->SessionId();
    rig.Advance(10);
    rig.client->SetPaused(true);
    *rig.clock += 30;  // suspended: only the wall clock moves
    rig.utc.AdvanceSeconds(30);
    rig.client->SetPaused(false);
    EXPECT_EQ(rig.client->SessionId(), session);
    rig.Advance(5);
    rig.client->Checkpoint();

    auto sent = rig.Sent();
    EXPECT_EQ(Names(sent), (std::vector<std::string>{"session_start", "session_progress", "session_progress"}));
    EXPECT_EQ(Duration(sent[1]), 10000);  // up to the pause
    EXPECT_EQ(Duration(sent[2]), 15000);  // paused time never counts
}

// The pause writes a progress event at once, as the app may not come back. The end of the old
// session is written at resume, when the length of the gap is known.
TEST(AnalyticsClient, ResumeAfterTheWindowEndsTheSessionAndBeginsANewOne) {
    ClientRig rig;
    rig.Build();
    std::string first = rig.client->SessionId();
    rig.Advance(10);
    rig.client->SetPaused(true);
    // Moves the wall clock alone, which shows that the gap is measured with it. The start at
    // 12:00:00 plus 10 active and 61 paused seconds gives the 12:01:11 expected below, while the
    // duration stays at 10000.
    rig.utc.AdvanceSeconds(61);
    rig.client->SetPaused(false);
    EXPECT_NE(rig.client->SessionId(), first);

    auto sent = rig.Sent();
    ASSERT_EQ(Names(sent), (std::vector<std::string>{"session_start", "session_progress", "session_end", "session_start"}));
    EXPECT_EQ(sent[2]->SessionId(), first);
    EXPECT_EQ(Duration(sent[2]), 10000);
    EXPECT_EQ(sent[2]->Time(), "2026-01-10T12:01:11.000Z");  // stamped at resume time
    EXPECT_EQ(sent[3]->SessionId(), rig.client->SessionId());
}

// The window includes its upper bound, so a gap of exactly 60 seconds continues the session. A
// negative gap starts a new one although -5 is less than 60, because a wall clock that was set
// back says nothing about the real length of the pause.
TEST(AnalyticsClient, ResumeGapEdges) {
    struct Case {
        const char* label;
        float window;
        double gapSeconds;
        bool sameSession;
    } cases[] = {
        {"exactly the window", 60, 60, true},
        {"window 0, same instant", 0, 0, true},
        {"window 0, one millisecond later", 0, 0.001, false},
        {"clock set back", 60, -5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ClientRig rig;
        rig.config.SessionResumeSeconds = c.window;
        rig.Build();
        std::string session = rig.client->SessionId();
        rig.client->SetPaused(true);
        rig.utc.AdvanceSeconds(c.gapSeconds);
        rig.client->SetPaused(false);
        EXPECT_EQ(rig.client->SessionId() == session, c.sameSession);
    }
}

// Pausing adds the progress event before it flushes, so one send carries all three events. The
// repeated pause must not write another progress event or send again.
TEST(AnalyticsClient, PauseSavesAndFlushes) {
    ClientRig rig;
    rig.Build();
    rig.client->Track("evt");
    rig.client->SetPaused(true);
    EXPECT_EQ(rig.store->SaveCount(), 1);
    EXPECT_EQ(Names(rig.sink->Events), (std::vector<std::string>{"session_start", "evt", "session_progress"}));
    rig.client->SetPaused(true);  // no change: nothing happens
    EXPECT_EQ(rig.sink->SendCount, 1);
}

// Going from anonymous to a first user keeps the session, and naming the same user again changes
// nothing. A change to another user, or a logout, closes the session and opens a new one.
TEST(AnalyticsClient, UserSwitchEndsTheSessionButFirstIdentifyKeepsIt) {
    ClientRig rig;
    rig.Build();
    std::string anonymous = rig.client->SessionId();
    EXPECT_TRUE(rig.client->Identify("alice"));
    EXPECT_EQ(rig.client->SessionId(), anonymous);
    rig.client->Track("as_alice");
    EXPECT_TRUE(rig.client->Identify("alice"));
    EXPECT_TRUE(rig.client->Identify("bob"));
    std::string bobs = rig.client->SessionId();
    EXPECT_NE(bobs, anonymous);
    rig.client->Logout();
    EXPECT_NE(rig.client->SessionId(), bobs);

    auto sent = rig.Sent();
    ASSERT_EQ(Names(sent), (std::vector<std::string>{"session_start", "as_alice", "session_end", "session_start",
                                                      "session_end", "session_start"}));
    EXPECT_EQ(sent[1]->UserId(), "alice");
    EXPECT_EQ(sent[2]->UserId(), "alice");  // the end belongs to the user who leaves
    EXPECT_EQ(sent[3]->UserId(), "bob");
    EXPECT_EQ(sent[4]->SessionId(), bobs);
    EXPECT_EQ(sent[5]->UserId(), "");
}

// The switch to bob closes alice's session at once, but no new session opens while the app is
// paused. An event tracked in between has an empty session id and already belongs to bob; the
// resume then opens his session.
TEST(AnalyticsClient, UserSwitchWhilePausedLeavesNoSessionUntilResume) {
    ClientRig rig;
    rig.Build();
    rig.client->Identify("alice");
    rig.client->SetPaused(true);
    rig.client->Identify("bob");
    EXPECT_EQ(rig.client->SessionId(), "");
    rig.client->Track("while_paused");
    rig.client->SetPaused(false);
    EXPECT_NE(rig.client->SessionId(), "");

    auto sent = rig.Sent();
    ASSERT_EQ(Names(sent), (std::vector<std::string>{"session_start", "session_progress", "session_end",
                                                      "while_paused", "session_start"}));
    EXPECT_EQ(sent[3]->SessionId(), "");
    EXPECT_EQ(sent[3]->UserId(), "bob");
}

// Five calls give two profile events: the repeated name, the call without a name and the logout
// add none.
TEST(AnalyticsClient, OneProfileEventPerDisplayName) {
    ClientRig rig;
    rig.Build();
    EXPECT_TRUE(rig.client->Identify("alice", "Alice"));
    EXPECT_TRUE(rig.client->Identify("alice", "Alice"));
    EXPECT_TRUE(rig.client->Identify("alice", "Alicia"));
    EXPECT_TRUE(rig.client->Identify("alice"));
    EXPECT_TRUE(rig.client->Identify("", "Nobody"));  // logout; no profile for anonymous use

    auto profiles = Named(rig.Sent(), "user_profile");
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(Text(profiles[0], "display_name"), "Alice");
    EXPECT_EQ(Text(profiles[1], "display_name"), "Alicia");
    EXPECT_EQ(profiles[1]->UserId(), "alice");
}

// Tells two kinds of refusal apart. With invalid_profile the user is still switched and just the
// name is refused; with invalid_identity the whole call is refused and the previous user stays.
TEST(AnalyticsClient, RefusedDisplayNames) {
    ClientRig rig;
    rig.Build();
    std::string longName;
    for (int i = 0; i < 65; ++i) longName += "\xE4\xB8\xAD";  // 65 code points, 195 bytes
    EXPECT_FALSE(rig.client->Identify("alice", longName));
    EXPECT_EQ(rig.client->LastError(), "invalid_profile");
    rig.client->Track("after");  // the user switch stood

    // 257 bytes are more than 64 UTF-8 code points can take (64 * 4 = 256). Unlike the 195-byte
    // name above, this one refuses the whole call, so bob does not become the user.
    EXPECT_FALSE(rig.client->Identify("bob", std::string(257, 'n')));
    EXPECT_EQ(rig.client->LastError(), "invalid_identity");
    EXPECT_FALSE(rig.client->Identify(std::string(129, 'u')));
    rig.client->Track("still_alice");

    // A refused name is tried again on the next call with it.
    longName.resize(longName.size() - 3);
    // Without its last three bytes the name has 64 code points in 192 bytes and passes, which
    // yields the single profile event.
    EXPECT_TRUE(rig.client->Identify("alice", longName));

    auto sent = rig.Sent();
    EXPECT_EQ(Names(sent), (std::vector<std::string>{"session_start", "after", "still_alice", "user_profile"}));
    EXPECT_EQ(sent[1]->UserId(), "alice");
    EXPECT_EQ(sent[2]->UserId(), "alice");
}

// In 185 seconds a period of 60 fires at 60, 120 and 180, and a period of 0 turns the heartbeat
// off. The clock moves before each tick, so the tick sees the new time.
TEST(AnalyticsClient, HeartbeatFollowsTheSessionClock) {
    for (float period : {60.0f, 0.0f}) {
        SCOPED_TRACE(period);
        ClientRig rig;
        rig.config.SessionHeartbeatSeconds = period;
        rig.Build();
        for (int i = 0; i < 185; ++i) {
            rig.Advance(1);
            rig.client->Tick(1);
        }
        auto progress = Named(rig.Sent(), "session_progress");
        if (period == 0) {
            EXPECT_TRUE(progress.empty());
            continue;
        }
        ASSERT_EQ(progress.size(), 3u);
        EXPECT_EQ(Duration(progress[0]), 60000);
        EXPECT_EQ(Duration(progress[2]), 180000);

        // Paused: no segment, no heartbeat.
        rig.client->SetPaused(true);
        // Counted after the pause, because pausing adds a progress event of its own that is not a
        // heartbeat.
        std::size_t before = Named(rig.Sent(), "session_progress").size();
        for (int i = 0; i < 200; ++i) {
            *rig.clock += 1;
            rig.client->Tick(1);
        }
        EXPECT_EQ(Named(rig.Sent(), "session_progress").size(), before);
    }
}

// The checkpoint at 50 seconds restarts the period, so heartbeats follow at 50 + 60 = 110 and 170.
// Without the restart they would come at 60 and 120.
TEST(AnalyticsClient, ExplicitCheckpointRestartsTheHeartbeatPeriod) {
    ClientRig rig;
    rig.Build();
    for (int second = 1; second <= 175; ++second) {
        rig.Advance(1);
        if (second == 50) rig.client->Checkpoint();
        rig.client->Tick(1);
    }
    std::vector<std::int64_t> durations;
    for (const auto& ev : Named(rig.Sent(), "session_progress")) durations.push_back(Duration(ev));
    EXPECT_EQ(durations, (std::vector<std::int64_t>{50000, 110000, 170000}));
}

// Eight days of session clock are reported as 7 * 86400 * 1000 = 604800000 milliseconds.
TEST(AnalyticsClient, ActiveTimeIsCappedAtSevenDays) {
    ClientRig rig;
    rig.config.MaxAgeDays = 7;
    rig.Build();
    *rig.clock += 8 * 86400.0;
    rig.client->Checkpoint();
    EXPECT_EQ(Duration(Named(rig.Sent(), "session_progress").at(0)), 604800000);
}

// A disabled client can still be built and called; a pause and resume must not open a session by
// the back door.
TEST(AnalyticsClient, DisabledClientRunsNoSessionAndTracksNothing) {
    ClientRig rig;
    rig.config.Enabled = false;
    rig.Build();
    EXPECT_EQ(rig.client->SessionId(), "");
    EXPECT_FALSE(rig.client->TryTrack("evt"));
    EXPECT_EQ(rig.client->LastError(), "disabled");
    EXPECT_FALSE(rig.client->IsReady());
    rig.client->SetPaused(true);
    rig.client->SetPaused(false);
    EXPECT_EQ(rig.client->SessionId(), "");
}

// Turning the automatic events off silences session_start and the checkpoint, but tracked events
// still carry a session id of normal length.
TEST(AnalyticsClient, WithoutAutoSessionEventsSessionsStillRun) {
    ClientRig rig;
    rig.config.AutoSessionEvents = false;
    rig.Build();
    rig.client->Track("evt");
    rig.client->Checkpoint();
    auto sent = rig.Sent();
    ASSERT_EQ(Names(sent), (std::vector<std::string>{"evt"}));
    EXPECT_EQ(sent[0]->SessionId(), rig.client->SessionId());
    EXPECT_EQ(rig.client->SessionId().size(), 36u);
}

// Dispose must queue session_end before it saves, otherwise the end of the session would be
// missing from the stored queue.
TEST(AnalyticsClient, DisposeEndsTheSessionSavesAndThenDoesNothing) {
    ClientRig rig;
    rig.sink->HoldCallback = true;  // nothing delivered: what matters is what was saved
    rig.Build();
    rig.Advance(3);
    rig.client->Track("evt");
    rig.client->Dispose();
    EXPECT_EQ(Names(rig.store->Snapshot), (std::vector<std::string>{"session_start", "evt", "session_end"}));
    EXPECT_EQ(Duration(rig.store->Snapshot[2]), 3000);
    EXPECT_EQ(rig.client->Buffer().State(), AnalyticsBufferState::Disposed);

    EXPECT_FALSE(rig.client->TryTrack("late"));
    EXPECT_EQ(rig.client->LastError(), "disabled");
    EXPECT_FALSE(rig.client->Identify("alice"));
    EXPECT_FALSE(rig.client->IsReady());
    // Taken after the first Dispose, so the calls below, including the second Dispose, can be
    // shown to save nothing more.
    int saves = rig.store->SaveCount();
    rig.client->Tick(100);
    rig.client->Flush();
    rig.client->SetSink(nullptr);  // no throw after disposal
    rig.client->SetPaused(true);
    rig.client->Checkpoint();
    rig.client->Dispose();
    EXPECT_EQ(rig.store->SaveCount(), saves);
}

// The launch id belongs to the process, so both clients report the same one, while each opens a
// session of its own.
TEST(AnalyticsClient, TwoClientsShareTheLaunchId) {
    ClientRig a, b;
    a.Build();
    b.Build("anon-2");
    EXPECT_EQ(Text(a.Sent().at(0), "launch_id"), Text(b.Sent().at(0), "launch_id"));
    EXPECT_NE(a.client->SessionId(), b.client->SessionId());
}
