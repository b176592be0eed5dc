/*
 * Drives an AnalyticsBuffer by hand and checks what it sends, keeps, drops and saves. Rig joins
 * the buffer to a sink, a queue store, a manual UTC clock and a fixed jitter; a test edits the
 * config first, calls Build, then queues events and moves the buffer with Flush and Tick. Two
 * kinds of time stay apart: Tick seconds drive the send interval, back-off, watchdog and periodic
 * save, while the UTC clock decides event age. MemoryAnalyticsSink answers as NextResult says, at
 * once or when ReleaseHeld is called, and StubbornSink lets a test complete a send late or twice.
 * A batch stays in the queue while it is in flight, so PendingCount shows whether a completion was
 * applied.
 */
#include "analytics/Runtime/Buffer/AnalyticsBuffer.h"

#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"
#include "analytics/Runtime/Buffer/Internal/QueueSnapshotFile.h"
#include "analytics/Runtime/Buffer/MemoryAnalyticsQueueStore.h"
#include "analytics/Runtime/Sink/MemoryAnalyticsSink.h"
#include "tests/analytics/Buffer/AnalyticsTestSupport.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace RuRoviVevuzivad::Analytics;
using namespace RuRoviVevuzivad::Analytics::Testing;

namespace {

// One day in milliseconds, the unit AddMilliseconds takes: 24 * 60 * 60 * 1000.
constexpr std::int64_t Day = 86400000;

// Keeps every callback, ignores Cancel, and may throw after (or instead of) completing: a sink
// that breaks the rules on purpose, to show the buffer's own guards.
class StubbornSink final : public IAnalyticsSink {
public:
    // Entries stay here after use, so a test can call the same completion again or long after the
    // buffer has given up on it.
    std::vector<AnalyticsDeliveryCallback> Callbacks;
    std::vector<AnalyticsEventList> Batches;
    int CancelCount = 0;
    bool CompleteAtOnce = false;
    bool ThrowAfter = false;

    // The batch and callback are recorded before anything else, so they are there even when the
    // call ends in a throw. With both flags set the buffer gets its completion inside Send and
    // then the exception from the same call.
    void Send(const AnalyticsEventList& batch, AnalyticsDeliveryCallback onCompleted) override {
        Batches.push_back(batch);
        Callbacks.push_back(onCompleted);
        if (CompleteAtOnce) onCompleted(AnalyticsDelivery::Accepted(batch));
        if (ThrowAfter) throw Engine::InvalidOperationException("refused");
    }
    void Cancel() override { ++CancelCount; }
    // Needs at least one earlier Send, because back() on an empty vector is undefined.
    void CompleteLast(const AnalyticsDelivery& outcome) { Callbacks.back()(outcome); }
};

// Builds an outcome without per-item results, for kinds such as Split and Pause that the tests
// give only an error text.
AnalyticsDelivery Outcome(AnalyticsDeliveryKind kind, std::string error = "", double after = 0) {
    return AnalyticsDelivery(kind, std::nullopt, error, after);
}

// Set config before Build, which hands it to the buffer. The buffer is the last member and so is
// destroyed first, while the sink and the jitter value it was given still exist. The jitter
// callback holds this Rig's address, so a Rig must stay where it was built.
struct Rig {
    ManualUtc utc;
    AnalyticsConfig config = TestConfig();
    std::shared_ptr<MemoryAnalyticsSink> sink = std::make_shared<MemoryAnalyticsSink>();
    // Not owned: it points into the store held by the buffer and dangles once the buffer is
    // destroyed. Build fills it only when it creates the store itself; with a store passed in it
    // stays as it was.
    MemoryAnalyticsQueueStore* store = nullptr;
    double jitter = 1.0;
    std::unique_ptr<AnalyticsBuffer> buffer;

    // A null argument selects the default in-memory part. With a customSink, the sink member is
    // not connected, so its SendCount and TimeToNextSend say nothing about the buffer until a test
    // passes it to SetSink.
    AnalyticsBuffer& Build(std::unique_ptr<IAnalyticsQueueStore> s = nullptr,
                           std::shared_ptr<IAnalyticsSink> customSink = nullptr) {
        if (!s) {
            auto memory = std::make_unique<MemoryAnalyticsQueueStore>();
            // The raw pointer has to be taken before the move, which leaves memory empty.
            store = memory.get();
            s = std::move(memory);
        }
        buffer = std::make_unique<AnalyticsBuffer>(config, customSink ? customSink : sink, std::move(s), utc.Source(),
                                                   [this] { return jitter; });
        return *buffer;
    }
    // Stamps the event with the manual clock, so its age starts at zero. A refused event fails the
    // test and prints the buffer's LastError, but the test goes on. The event is returned so that
    // a test can name it in an acknowledgement.
    AnalyticsEventPtr Add(const std::string& name = "evt") {
        auto ev = MakeEvent(name, *utc.now);
        EXPECT_TRUE(buffer->Enqueue(ev)) << buffer->LastError().value_or("");
        return ev;
    }
    // Seconds of quarter-second ticks until the sink sees another send (or the limit passes).
    double TimeToNextSend(double limit = 700) {
        int before = sink->SendCount;
        // A quarter is exact in binary, so the sum carries no rounding error and callers can
        // compare the result with EXPECT_EQ. The default limit of 700 lies above the longest wait
        // expected here, 600 seconds. These ticks leave the UTC clock alone, so events do not age
        // while waiting.
        for (double t = 0.25; t <= limit; t += 0.25) {
            buffer->Tick(0.25f);
            if (sink->SendCount != before) return t;
        }
        // No send within the limit; -1 cannot be mistaken for a real wait.
        return -1;
    }
};

}  // namespace

// The wait is the base times a factor from 0.5 (jitter 0) to 1 (jitter 1). The base doubles from 1
// second and is capped at 60, so the step after 32 gives 60 rather than 64, or 30 at the lowest
// jitter.
TEST(AnalyticsBuffer, BackoffDoublesToSixtyWithJitterBounds) {
    for (double jitter : {1.0, 0.0}) {
        SCOPED_TRACE("jitter " + std::to_string(jitter));
        Rig rig;
        rig.jitter = jitter;
        rig.Build();
        rig.sink->NextResult = AnalyticsDelivery::Retry("http_503", 0);
        rig.Add();
        // The flush request outlives the failures, so each resend comes as soon as its back-off
        // ends. Without it the resend would wait for another trigger, as
        // BackoffEndWithoutTriggerWaitsForTheInterval shows.
        rig.buffer->Flush();
        ASSERT_EQ(rig.buffer->State(), AnalyticsBufferState::Backoff);
        std::vector<double> waits;
        for (int i = 0; i < 8; ++i) waits.push_back(rig.TimeToNextSend());
        std::vector<double> expected = jitter == 1.0 ? std::vector<double>{1, 2, 4, 8, 16, 32, 60, 60}
                                                     : std::vector<double>{0.5, 1, 2, 4, 8, 16, 30, 30};
        EXPECT_EQ(waits, expected);
        // One failed send from Flush plus the eight resends timed above.
        EXPECT_EQ(rig.buffer->RetryCount(), 9);
        EXPECT_EQ(rig.buffer->LastError(), "http_503");
        EXPECT_EQ(rig.buffer->PendingCount(), 1);

        // An acknowledged batch returns the base to 1.
        rig.sink->NextResult.reset();
        // This resend is accepted and empties the queue; the failure that follows must then wait 1
        // second (0.5 at jitter 0), not 60.
        rig.TimeToNextSend();
        rig.sink->NextResult = AnalyticsDelivery::Retry("http_503", 0);
        rig.Add();
        rig.buffer->Flush();
        EXPECT_EQ(rig.TimeToNextSend(), jitter == 1.0 ? 1 : 0.5);
    }
}

// Each failure doubles the base even when the server's delay decides the wait: the bases are 1, 2,
// 4, 8, 16. So 120 replaces 1, then 0 falls back to 2, 900 is cut to 600 instead of 4, and
// infinity and -5 are ignored, which leaves 8 and 16.
TEST(AnalyticsBuffer, RetryAfterOutranksTheBaseWhichStillDoubles) {
    Rig rig;
    rig.Build();
    rig.Add();
    struct Step {
        double after;
        double wait;
    } steps[] = {{120, 120}, {0, 2}, {900, 600}, {std::numeric_limits<double>::infinity(), 8}, {-5, 16}};
    rig.sink->NextResult = AnalyticsDelivery::Retry("http_429", steps[0].after);
    rig.buffer->Flush();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        // The send that ends wait i is answered with NextResult, so the delay for step i + 1 has
        // to be in place before the ticks start.
        if (i + 1 < std::size(steps)) rig.sink->NextResult = AnalyticsDelivery::Retry("http_429", steps[i + 1].after);
        EXPECT_EQ(rig.TimeToNextSend(), steps[i].wait);
    }
}

TEST(AnalyticsBuffer, SendTriggersHoldExactlyAtTheirBounds) {
    {
        SCOPED_TRACE("interval");
        Rig rig;
        rig.config.BatchIntervalSeconds = 2;
        rig.Build();
        rig.Add();
        // One second short of the interval nothing may go out; the second tick reaches exactly 2,
        // which is enough.
        rig.buffer->Tick(1);
        EXPECT_EQ(rig.sink->SendCount, 0);
        rig.buffer->Tick(1);
        EXPECT_EQ(rig.sink->SendCount, 1);
    }
    {
        SCOPED_TRACE("count");
        Rig rig;
        rig.config.BatchSize = 3;
        rig.Build();
        rig.Add();
        rig.Add();
        // A tick of zero checks the triggers without moving the interval clock, so only the count
        // can cause a send.
        rig.buffer->Tick(0);
        EXPECT_EQ(rig.sink->SendCount, 0);
        rig.Add();
        rig.buffer->Tick(0);
        EXPECT_EQ(rig.sink->SendCount, 1);
        EXPECT_EQ(rig.sink->Events.size(), 3u);
    }
    {
        SCOPED_TRACE("bytes");
        Rig rig;
        rig.config.MaxBatchBytes = 1024;
        rig.Build();
        ASSERT_TRUE(rig.buffer->Enqueue(MakeEventOfSize(512)));
        rig.buffer->Tick(0);
        EXPECT_EQ(rig.sink->SendCount, 0);
        // The trigger compares plain event bytes, 512 + 512 = 1024, with MaxBatchBytes. Packing
        // counts 64 for the envelope and one more byte per event, so the send starts but takes
        // only one event: 64 + 513 = 577.
        ASSERT_TRUE(rig.buffer->Enqueue(MakeEventOfSize(512)));
        EXPECT_EQ(rig.buffer->PendingBytes(), 1024);
        rig.buffer->Tick(0);
        EXPECT_EQ(rig.sink->SendCount, 1);
        EXPECT_EQ(rig.sink->Events.size(), 1u);  // 64 + 513 + 513 exceeds 1024
    }
}

// NaN added to the interval clock would make its comparison false from then on, infinity would
// send at once, and -5 would put the send off by five seconds. After all three, one good second
// must still complete the interval.
TEST(AnalyticsBuffer, BrokenFrameTimesAdvanceNoClock) {
    Rig rig;
    rig.config.BatchIntervalSeconds = 1;
    rig.Build();
    rig.Add();
    for (float dt : {std::nanf(""), std::numeric_limits<float>::infinity(), -5.0f}) rig.buffer->Tick(dt);
    EXPECT_EQ(rig.sink->SendCount, 0);
    rig.buffer->Tick(1);
    EXPECT_EQ(rig.sink->SendCount, 1);
}

// Two limits apply at different moments. Enqueue refuses an event above 16384 bytes or above
// MaxBatchBytes - 64, so at 1024 it takes 960 and refuses 961. A batch needs 64 + size + 1 bytes,
// so 959 fits exactly while 960 needs 1025 and is dropped when Flush tries to send it.
TEST(AnalyticsBuffer, EventSizeLimits) {
    struct Case {
        const char* label;
        std::int32_t maxBatchBytes;
        int size;
        bool queued;
        bool sent;
    } cases[] = {
        {"16384 bytes fit", 16449, 16384, true, true},
        {"16384 bytes queue at 16448 but never fit a batch", 16448, 16384, true, false},
        {"16385 bytes never", 524288, 16385, false, false},
        {"960 bytes queue but never fit a batch", 1024, 960, true, false},
        {"959 bytes go alone", 1024, 959, true, true},
        {"961 bytes exceed the envelope allowance", 1024, 961, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.config.MaxBatchBytes = c.maxBatchBytes;
        rig.Build();
        EXPECT_EQ(rig.buffer->Enqueue(MakeEventOfSize(c.size)), c.queued);
        rig.buffer->Flush();
        EXPECT_EQ(rig.sink->Events.size(), c.sent ? 1u : 0u);
        // Holds for all the cases: the event was sent, refused at once, or dropped during Flush.
        // One that can never fit must not stay and block the queue.
        EXPECT_EQ(rig.buffer->PendingCount(), 0);
        if (!c.sent) {
            EXPECT_EQ(rig.buffer->LastError(), "event_too_large");
            EXPECT_EQ(rig.buffer->DroppedCount(), 1);
        }
    }
}

TEST(AnalyticsBuffer, BatchesAreLimitedByBytes) {
    Rig rig;
    rig.config.MaxBatchBytes = 1300;
    rig.Build();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(rig.buffer->Enqueue(MakeEventOfSize(400)));
    rig.sink->HoldCallback = true;
    rig.buffer->Flush();
    // The three events in flight still count as pending; they leave the queue only with the
    // acknowledgement.
    EXPECT_EQ(rig.buffer->PendingCount(), 5);
    rig.sink->ReleaseHeld();
    EXPECT_EQ(rig.sink->Events.size(), 3u);  // 64 + 3 * 401 = 1267; a fourth would make 1668
    EXPECT_EQ(rig.buffer->PendingCount(), 2);
}

TEST(AnalyticsBuffer, SplitHalvesTheBatchUntilAnAcknowledgement) {
    Rig rig;
    rig.Build();
    // An odd count shows the rounding: half of 7 becomes a limit of 3. Seven is also too few to
    // start a send by count, so the Flush below is what starts it.
    for (int i = 0; i < 7; ++i) rig.Add("e" + std::to_string(i));
    rig.sink->NextResult = Outcome(AnalyticsDeliveryKind::Split, "http_413");
    rig.buffer->Tick(0.1f);
    EXPECT_EQ(rig.sink->SendCount, 0);  // 7 events, no trigger yet
    rig.buffer->Flush();
    EXPECT_EQ(rig.sink->SendCount, 1);
    EXPECT_EQ(rig.buffer->State(), AnalyticsBufferState::Idle);
    EXPECT_EQ(rig.buffer->DroppedCount(), 0);

    // The next tick sends again at once, three events; a failure keeps the limit.
    rig.sink->NextResult = AnalyticsDelivery::Retry("http_503", 0);
    // The failed send of three must not lift the limit, or the resend would carry all seven again
    // and meet the same refusal.
    rig.buffer->Tick(0);
    EXPECT_EQ(rig.sink->SendCount, 2);
    rig.sink->NextResult.reset();
    rig.TimeToNextSend();
    EXPECT_EQ(Names(rig.sink->Events), (std::vector<std::string>{"e0", "e1", "e2"}));
    // After the acknowledgement the limit is BatchSize again: the other four go together.
    rig.buffer->Flush();
    EXPECT_EQ(rig.sink->Events.size(), 7u);
    EXPECT_EQ(rig.sink->SendCount, 4);
}

TEST(AnalyticsBuffer, SplitOfASingleEventDropsIt) {
    Rig rig;
    rig.Build();
    rig.Add("big");
    rig.Add("next");
    rig.sink->NextResult = Outcome(AnalyticsDeliveryKind::Split, "http_413");
    // Holding the answers stops the buffer after each send, so the two splits can be applied one
    // at a time.
    rig.sink->HoldCallback = true;
    rig.buffer->Flush();
    // Split of 2 sets the limit to 1; then a split of that single event drops it.
    rig.sink->ReleaseHeld();
    rig.buffer->Tick(0);
    rig.sink->ReleaseHeld();
    EXPECT_EQ(rig.buffer->PendingCount(), 1);
    EXPECT_EQ(rig.buffer->LastError(), "event_too_large");
    // The drop counts as both dropped and rejected, but neither split counts as a retry.
    EXPECT_EQ(rig.buffer->DroppedCount(), 1);
    EXPECT_EQ(rig.buffer->RejectedCount(), 1);
    EXPECT_EQ(rig.buffer->RetryCount(), 0);
}

TEST(AnalyticsBuffer, PauseStopsSendingUntilTheSinkIsReplaced) {
    Rig rig;
    rig.Build();
    rig.Add();
    rig.sink->NextResult = Outcome(AnalyticsDeliveryKind::Pause, "http_403");
    rig.buffer->Flush();
    EXPECT_EQ(rig.buffer->State(), AnalyticsBufferState::Paused);
    EXPECT_EQ(rig.buffer->LastError(), "http_403");
    EXPECT_EQ(rig.buffer->RetryCount(), 0);

    // Still accepting and saving, never sending.
    rig.Add();
    // While paused the request is only remembered; it is what lets Tick(0) send right after the
    // sink is replaced.
    rig.buffer->Flush();
    for (int i = 0; i < 100; ++i) rig.buffer->Tick(1);
    EXPECT_EQ(rig.sink->SendCount, 1);
    // The saved queue holds both the refused event and the one added during the pause, so neither
    // depends on a new sink arriving in this run.
    EXPECT_EQ(rig.store->Snapshot.size(), 2u);

    auto replacement = std::make_shared<MemoryAnalyticsSink>();
    rig.buffer->SetSink(replacement);
    EXPECT_EQ(rig.buffer->State(), AnalyticsBufferState::Idle);
    EXPECT_FALSE(rig.buffer->LastError());
    rig.buffer->Tick(0);  // the pending flush goes out through the new sink
    EXPECT_EQ(replacement->Events.size(), 2u);
    EXPECT_EQ(rig.buffer->PendingCount(), 0);
}

// The old sink ignores Cancel and still holds its callback, so the buffer itself must tell an
// outdated completion from a current one. "second" is queued before the old completion arrives; if
// that were applied, PendingCount would fall to 0.
TEST(AnalyticsBuffer, SetSinkDuringASendResendsTheBatchAndIgnoresTheOldCompletion) {
    Rig rig;
    auto old = std::make_shared<StubbornSink>();
    rig.Build(nullptr, old);
    auto first = rig.Add("first");
    rig.buffer->Flush();
    ASSERT_EQ(rig.buffer->State(), AnalyticsBufferState::Sending);

    rig.buffer->SetSink(rig.sink);
    EXPECT_EQ(old->CancelCount, 1);
    rig.buffer->Tick(0);
    EXPECT_EQ(Names(rig.sink->Events), (std::vector<std::string>{"first"}));

    rig.Add("second");
    old->CompleteLast(AnalyticsDelivery::Accepted({first}));  // stale: must not remove "second"
    EXPECT_EQ(rig.buffer->PendingCount(), 1);
    EXPECT_THROW(rig.buffer->SetSink(nullptr), Engine::ArgumentNullException);
}

TEST(AnalyticsBuffer, WatchdogCancelsASilentSinkAndIgnoresItsLateCompletion) {
    Rig rig;
    rig.config.HttpTimeoutSeconds = 10;
    auto silent = std::make_shared<StubbornSink>();
    rig.Build(nullptr, silent);
    auto ev = rig.Add();
    rig.buffer->Flush();
    for (int i = 0; i < 11; ++i) rig.buffer->Tick(1);
    rig.buffer->Tick(0.5f);
    // 11.5 seconds have passed, half a second under the limit.
    EXPECT_EQ(rig.buffer->State(), AnalyticsBufferState::Sending);
    rig.buffer->Tick(0.5f);  // 12 seconds: HttpTimeoutSeconds + 2
    EXPECT_EQ(rig.buffer->State(), AnalyticsBufferState::Backoff);
    EXPECT_EQ(rig.buffer->LastError(), "send_timeout");
    EXPECT_EQ(rig.buffer->RetryCount(), 1);
    EXPECT_EQ(silent->CancelCount, 1);

    // The late success names the event that is still queued, so applying it would empty the queue
    // and end the back-off. Both checks below must see no change.
    silent->CompleteLast(AnalyticsDelivery::Accepted({ev}));
    EXPECT_EQ(rig.buffer->PendingCount(), 1);
    EXPECT_EQ(rig.buffer->State(), AnalyticsBufferState::Backoff);
}

TEST(AnalyticsBuffer, OnlyTheFirstOfTwoCompletionsApplies) {
    Rig rig;
    auto sink = std::make_shared<StubbornSink>();
    rig.Build(nullptr, sink);
    auto a = rig.Add("a");
    rig.buffer->Flush();
    // "b" stands at the front once "a" is gone, so a second completion that was applied would
    // remove an event that was not sent.
    rig.Add("b");
    sink->CompleteLast(AnalyticsDelivery::Accepted({a}));
    sink->CompleteLast(AnalyticsDelivery::Accepted({a}));
    EXPECT_EQ(rig.buffer->PendingCount(), 1);
}

// A throw without a completion becomes a retry whose error is "sink_" and the exception's type
// name. If the completion came first, the batch is already settled and the throw must not undo it
// or start a back-off.
TEST(AnalyticsBuffer, SinkThatThrowsIsARetryUnlessItCompletedFirst) {
    {
        Rig rig;
        auto sink = std::make_shared<StubbornSink>();
        sink->ThrowAfter = true;
        rig.Build(nullptr, sink);
        rig.Add();
        rig.buffer->Flush();
        EXPECT_EQ(rig.buffer->State(), AnalyticsBufferState::Backoff);
        EXPECT_EQ(rig.buffer->LastError(), "sink_InvalidOperationException");
        EXPECT_EQ(rig.buffer->PendingCount(), 1);
    }
    {
        Rig rig;
        auto sink = std::make_shared<StubbornSink>();
        sink->ThrowAfter = true;
        sink->CompleteAtOnce = true;
        rig.Build(nullptr, sink);
        rig.Add();
        rig.buffer->Flush();
        EXPECT_EQ(rig.buffer->State(), AnalyticsBufferState::Idle);
        EXPECT_EQ(rig.buffer->PendingCount(), 0);
        EXPECT_EQ(rig.buffer->RetryCount(), 0);
    }
}

// Each result carries an index into the batch and the id of that event. All four events leave the
// queue, but only the two rejected ones count as dropped; a duplicate is treated as delivered.
// LastError takes the last rejection in result order, so "bad_a" wins although "a" was queued
// first.
TEST(AnalyticsBuffer, AcknowledgementDropsRejectedItemsAndRemovesOnlyTheBatch) {
    Rig rig;
    rig.Build();
    std::vector<AnalyticsEventPtr> batch;
    for (const char* n : {"a", "b", "c", "d"}) batch.push_back(rig.Add(n));
    auto item = [&](int i, const char* status, std::optional<std::string> code) {
        return AnalyticsItemResult{i, batch[static_cast<std::size_t>(i)]->EventId(), status, code};
    };
    // Reverse order: the later rejection in result order is "a".
    rig.sink->NextResult = AnalyticsDelivery(
        AnalyticsDeliveryKind::Acknowledged,
        std::vector<AnalyticsItemResult>{item(3, "accepted", std::nullopt), item(2, "rejected", "bad_c"),
                                         item(1, "duplicate", std::nullopt), item(0, "rejected", "bad_a")},
        std::nullopt, 0);
    rig.sink->HoldCallback = true;
    rig.buffer->Flush();
    rig.Add("behind");
    rig.sink->ReleaseHeld();
    EXPECT_EQ(rig.buffer->DroppedCount(), 2);
    EXPECT_EQ(rig.buffer->RejectedCount(), 2);
    EXPECT_EQ(rig.buffer->LastError(), "bad_a");
    EXPECT_EQ(rig.buffer->PendingCount(), 1);
    EXPECT_EQ(rig.buffer->State(), AnalyticsBufferState::Idle);

    // An acknowledgement of some other batch is invalid: retry, nothing removed.
    rig.sink->HoldCallback = false;
    // NextResult still describes a to d, while this batch holds only "behind", so the results do
    // not match it.
    rig.buffer->Flush();
    EXPECT_EQ(rig.buffer->LastError(), "invalid_ack");
    EXPECT_EQ(rig.buffer->PendingCount(), 1);
}

TEST(AnalyticsBuffer, FullQueueEvictsBehindTheBatchInFlight) {
    Rig rig;
    rig.config.MaxQueueSize = 3;
    rig.Build();
    rig.sink->HoldCallback = true;
    rig.Add("a");
    rig.Add("b");
    rig.buffer->Flush();  // a and b in flight
    rig.Add("c");
    rig.Add("d");  // evicts c, not a batch member
    EXPECT_EQ(rig.buffer->CapacityDroppedCount(), 1);
    EXPECT_EQ(rig.buffer->LastError(), "queue_capacity");
    // Only now is the batch acknowledged. Had the eviction taken "a" or "b", the acknowledgement
    // would no longer match the front of the queue.
    rig.sink->ReleaseHeld();
    EXPECT_EQ(Names(rig.sink->Events), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(rig.buffer->PendingCount(), 1);  // d

    // Everything queued is in flight: the new event is refused.
    Rig full;
    full.config.MaxQueueSize = 2;
    full.Build();
    full.sink->HoldCallback = true;
    full.Add("a");
    full.Add("b");
    full.buffer->Flush();
    // A refusal counts as a capacity drop and in the total, just as an eviction does.
    EXPECT_FALSE(full.buffer->Enqueue(MakeEvent("c")));
    EXPECT_EQ(full.buffer->CapacityDroppedCount(), 1);
    EXPECT_EQ(full.buffer->DroppedCount(), 1);

    // In back-off nothing is protected: the oldest goes.
    full.sink->NextResult = AnalyticsDelivery::Retry("http_500", 0);
    // The held send fails here, which ends the protection of "a" and "b". Adding "c" then evicts
    // "a", and the resend carries "b" and "c".
    full.sink->ReleaseHeld();
    ASSERT_EQ(full.buffer->State(), AnalyticsBufferState::Backoff);
    full.Add("c");
    full.sink->NextResult.reset();
    full.sink->HoldCallback = false;
    full.TimeToNextSend();
    EXPECT_EQ(Names(full.sink->Events), (std::vector<std::string>{"b", "c"}));
}

// Three events make 24000 bytes, over the limit of 16384; evicting "old" brings the sum to 16000,
// so one eviction is enough.
TEST(AnalyticsBuffer, QueueBytesLimitEvictsOldestFirst) {
    Rig rig;
    rig.config.MaxQueueBytes = 16384;
    rig.Build();
    ASSERT_TRUE(rig.buffer->Enqueue(MakeEventOfSize(8000, "old")));
    ASSERT_TRUE(rig.buffer->Enqueue(MakeEventOfSize(8000, "mid")));
    ASSERT_TRUE(rig.buffer->Enqueue(MakeEventOfSize(8000, "new")));
    EXPECT_EQ(rig.buffer->PendingCount(), 2);
    EXPECT_EQ(rig.buffer->PendingBytes(), 16000);
    rig.buffer->Flush();
    EXPECT_EQ(Names(rig.sink->Events), (std::vector<std::string>{"mid", "new"}));
}

TEST(AnalyticsBuffer, ExpiryDropsEventsOlderThanMaxAgeButNotWhileSending) {
    Rig rig;
    rig.config.BatchIntervalSeconds = 1000;
    rig.Build();
    rig.Add("old");
    rig.utc.AdvanceSeconds(3600);
    rig.Add("young");
    EXPECT_DOUBLE_EQ(rig.buffer->OldestPendingAgeSeconds(), 3600);

    rig.utc.AdvanceSeconds(7 * 86400 - 3600);  // "old" is exactly seven days old: it stays
    rig.buffer->Tick(0);
    EXPECT_EQ(rig.buffer->PendingCount(), 2);
    *rig.utc.now = rig.utc.now->AddMilliseconds(1);
    // One millisecond past seven days "old" expires, so the comparison is strict. "young" is an
    // hour younger and stays.
    rig.buffer->Tick(0);
    EXPECT_EQ(rig.buffer->PendingCount(), 1);
    EXPECT_EQ(rig.buffer->ExpiredCount(), 1);
    EXPECT_EQ(rig.buffer->LastError(), "expired");

    rig.sink->HoldCallback = true;
    rig.buffer->Flush();
    *rig.utc.now = rig.utc.now->AddMilliseconds(Day);
    // "young" is now almost eight days old and would expire if it were not in flight. Removing it
    // here would leave the coming acknowledgement without its event.
    rig.buffer->Tick(0);
    EXPECT_EQ(rig.buffer->PendingCount(), 1);  // in flight: untouched
    rig.sink->ReleaseHeld();
    EXPECT_EQ(rig.sink->Events.size(), 1u);
}

// The first send comes from the interval, not from Flush, so no request is left to force a resend.
// The interval runs on through the back-off: counted from the failed send, nine ticks are too few
// and the tenth sends.
TEST(AnalyticsBuffer, BackoffEndWithoutTriggerWaitsForTheInterval) {
    Rig rig;
    rig.config.BatchIntervalSeconds = 10;
    rig.Build();
    rig.Add();
    rig.sink->NextResult = AnalyticsDelivery::Retry("http_503", 0);
    for (int i = 0; i < 10; ++i) rig.buffer->Tick(1);
    ASSERT_EQ(rig.sink->SendCount, 1);
    rig.sink->NextResult.reset();
    for (int i = 0; i < 9; ++i) rig.buffer->Tick(1);  // back-off over after 1 s, interval not yet
    EXPECT_EQ(rig.sink->SendCount, 1);
    EXPECT_EQ(rig.buffer->State(), AnalyticsBufferState::Idle);
    rig.buffer->Tick(1);
    EXPECT_EQ(rig.sink->SendCount, 2);
}

// If the request were kept, the next event would go out alone on the following tick instead of
// waiting for a trigger.
TEST(AnalyticsBuffer, FlushOnAnEmptyQueueLeavesNoRequestBehind) {
    Rig rig;
    rig.Build();
    rig.buffer->Flush();
    rig.Add();
    rig.buffer->Tick(0.1f);
    EXPECT_EQ(rig.sink->SendCount, 0);
}

TEST(AnalyticsBuffer, ReplaysTheStoredQueueAndValidatesItAgain) {
    Rig rig;
    auto store = std::make_unique<MemoryAnalyticsQueueStore>();
    // Eight days is past the allowed age, so "stale" is refused on replay and counted as dropped;
    // the other two carry the current time.
    store->Snapshot = {MakeEvent("stale", BaseTime().AddMilliseconds(-8 * Day)), MakeEvent("one"), MakeEvent("two")};
    MemoryAnalyticsQueueStore* kept = store.get();
    rig.Build(std::move(store));
    rig.store = kept;
    EXPECT_EQ(rig.buffer->PendingCount(), 2);
    EXPECT_EQ(rig.buffer->DroppedCount(), 1);
    EXPECT_EQ(rig.buffer->LastError(), "time_out_of_range");

    // The replayed queue is saved again by the first periodic save.
    rig.buffer->Tick(0.5f);
    EXPECT_EQ(rig.store->SaveCount(), 0);
    // Completes the first second, when the periodic save falls due.
    rig.buffer->Tick(0.5f);
    EXPECT_EQ(rig.store->SaveCount(), 1);
    EXPECT_EQ(Names(rig.store->Snapshot), (std::vector<std::string>{"one", "two"}));
    rig.buffer->Tick(5);
    EXPECT_EQ(rig.store->SaveCount(), 1);  // unchanged queue: no save
}

TEST(AnalyticsBuffer, ReplayCountsANullStoredEntryAsARefusedEvent) {
    Engine::Testing::TempDir dir;
    std::string list = AnalyticsJson::SerializeEvents({MakeEvent("one"), MakeEvent("two")});
    // Strips the outer brackets and adds a null at each end, the last one with spaces around it.
    // Replay must skip both and still take the two events between them.
    list = "[null," + list.substr(1, list.size() - 2) + ", null ]";
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before the store opens it.
    std::ofstream(dir.File("queue.1.json"), std::ios::binary) << Internal::EncodeSnapshot(1, list);
    Rig rig;
    rig.Build(std::make_unique<FileAnalyticsQueueStore>(dir.Path()));
    EXPECT_EQ(rig.buffer->PendingCount(), 2);
    EXPECT_EQ(rig.buffer->DroppedCount(), 2);
    EXPECT_EQ(rig.buffer->LastError(), "invalid_event");
}

// A store that throws on load must not stop construction: the buffer starts empty and reports the
// failure. A disabled buffer leaves the stored events alone and refuses new ones without a drop
// count or an error.
TEST(AnalyticsBuffer, ReplayFailureIsCountedAndDisabledBufferRefusesSilently) {
    {
        Rig rig;
        auto store = std::make_unique<ScriptedStore>();
        store->ThrowOnLoad = true;
        rig.Build(std::move(store));
        EXPECT_EQ(rig.buffer->LastError(), "queue_load_InvalidDataException");
        EXPECT_EQ(rig.buffer->PersistenceFailures(), 1);
    }
    {
        Rig rig;
        rig.config.Enabled = false;
        auto store = std::make_unique<MemoryAnalyticsQueueStore>();
        store->Snapshot = {MakeEvent("one")};
        rig.Build(std::move(store));
        EXPECT_EQ(rig.buffer->PendingCount(), 0);
        EXPECT_EQ(rig.buffer->DroppedCount(), 0);
        EXPECT_FALSE(rig.buffer->Enqueue(MakeEvent("two")));
        EXPECT_FALSE(rig.buffer->LastError());
    }
}

TEST(AnalyticsBuffer, ConstructionRefusesMissingSinkOrStore) {
    auto config = TestConfig();
    // EXPECT_THROW would check only the type; catching the exception also shows which argument was
    // refused.
    try {
        AnalyticsBuffer b(config, nullptr, std::make_unique<MemoryAnalyticsQueueStore>());
        FAIL();
    } catch (const Engine::ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "sink");
    }
    try {
        AnalyticsBuffer b(config, std::make_shared<MemoryAnalyticsSink>(), nullptr);
        FAIL();
    } catch (const Engine::ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "store");
    }
}

// The store's error text is polled on each tick and counted only when it changes, so three ticks
// with one text count 1 and a second text makes 2. A tick without an error forgets the text, so
// the same one counts again: 3.
TEST(AnalyticsBuffer, StoreFailuresAreCountedOncePerTextAndRetried) {
    Rig rig;
    auto owned = std::make_unique<ScriptedStore>();
    ScriptedStore* store = owned.get();
    rig.Build(std::move(owned));
    store->Error = "IOException";
    for (int i = 0; i < 3; ++i) rig.buffer->Tick(0.5f);
    EXPECT_EQ(rig.buffer->PersistenceFailures(), 1);
    EXPECT_EQ(rig.buffer->LastError(), "persistence_IOException");
    EXPECT_GE(store->SaveCount, 1);  // the error marks the queue changed, so it is saved again
    store->Error = "JsonException";
    rig.buffer->Tick(0.5f);
    EXPECT_EQ(rig.buffer->PersistenceFailures(), 2);
    store->Error.reset();
    rig.buffer->Tick(0.5f);
    store->Error = "JsonException";
    rig.buffer->Tick(0.5f);
    EXPECT_EQ(rig.buffer->PersistenceFailures(), 3);  // a new occurrence after success counts again

    // A throwing Save keeps the change mark and tries again next tick.
    store->Error.reset();
    store->ThrowOnSave = true;
    rig.Add();
    int saves = store->SaveCount;
    rig.buffer->Tick(1);
    // A tick of zero is enough for the second attempt, so a failed save does not wait for the next
    // period. Each throw counts, even with the same text: 3 + 2 = 5.
    rig.buffer->Tick(0);
    EXPECT_EQ(store->SaveCount, saves + 2);
    EXPECT_EQ(rig.buffer->LastError(), "persistence_IOException");
    EXPECT_EQ(rig.buffer->PersistenceFailures(), 5);

    store->FlushResult = false;
    // The timeout is passed on to the store's Flush, whose false answer becomes both the return
    // value and LastError.
    EXPECT_FALSE(rig.buffer->SaveNow(100));
    EXPECT_EQ(rig.buffer->LastError(), "persistence_timeout_or_failure");
    EXPECT_EQ(store->LastFlushTimeout, 100);
}

// Dispose cancels the send but saves the whole queue, batch included, because "a" has no
// acknowledgement yet. Afterwards Enqueue returns false, Tick and Flush do nothing, SetSink
// throws, and a second Dispose does not cancel again.
TEST(AnalyticsBuffer, DisposeDuringASendSavesTheBatchAndIgnoresTheCompletion) {
    Rig rig;
    auto sink = std::make_shared<StubbornSink>();
    auto owned = std::make_unique<ScriptedStore>();
    ScriptedStore* store = owned.get();
    rig.Build(std::move(owned), sink);
    auto a = rig.Add("a");
    rig.buffer->Flush();
    rig.Add("b");
    rig.buffer->Dispose();
    EXPECT_EQ(sink->CancelCount, 1);
    EXPECT_EQ(Names(store->Stored), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store->LastFlushTimeout, 100);
    EXPECT_TRUE(store->Disposed);
    EXPECT_EQ(rig.buffer->State(), AnalyticsBufferState::Disposed);

    sink->CompleteLast(AnalyticsDelivery::Accepted({a}));
    EXPECT_EQ(rig.buffer->PendingCount(), 2);
    EXPECT_FALSE(rig.buffer->Enqueue(MakeEvent("c")));
    rig.buffer->Tick(100);
    rig.buffer->Flush();
    EXPECT_EQ(sink->Batches.size(), 1u);
    EXPECT_THROW(rig.buffer->SetSink(rig.sink), Engine::ObjectDisposedException);
    rig.buffer->Dispose();
    EXPECT_EQ(sink->CancelCount, 1);

    // A completion arriving after the buffer is gone is harmless.
    rig.buffer.reset();
    // The test's own pointer keeps the sink and its stored callback alive, so the callback runs
    // although the buffer it was made for no longer exists.
    sink->CompleteLast(AnalyticsDelivery::Accepted({a}));
}

TEST(AnalyticsBuffer, UnsentEventsLeaveOutTheBatchInFlight) {
    Rig rig;
    rig.config.MaxBatchBytes = 1300;
    rig.Build();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(rig.buffer->Enqueue(MakeEventOfSize(400, "e" + std::to_string(i))));
    EXPECT_EQ(Names(rig.buffer->UnsentEvents()), (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4"}));

    rig.sink->HoldCallback = true;
    rig.buffer->Flush();  // three of them fit the batch
    ASSERT_TRUE(rig.buffer->IsSending());
    EXPECT_EQ(Names(rig.buffer->UnsentEvents()), (std::vector<std::string>{"e3", "e4"}));

    rig.sink->ReleaseHeld();
    // The list is the same as during the send, but for another reason: e0 to e2 were left out as
    // in flight before and are gone from the queue now.
    EXPECT_EQ(Names(rig.buffer->UnsentEvents()), (std::vector<std::string>{"e3", "e4"}));
}
