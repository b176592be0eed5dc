/*
 * Drives the in-memory sink through Send in three situations: an answer given during the call, an
 * answer preset through NextResult, and an answer held back until ReleaseHeld or Cancel. Each test
 * passes small batches of events that differ by id, then compares what the callback was told with
 * what ended up in Events.
 */
#include "analytics/Runtime/Sink/MemoryAnalyticsSink.h"

#include "analytics/Runtime/Internal/AnalyticsEventAccess.h"

#include <gtest/gtest.h>

#include <vector>

namespace RuRoviVevuzivad::Analytics {
namespace {

AnalyticsEventPtr Event(const std::string& id) {
    auto ev = std::make_shared<AnalyticsEvent>();
    Internal::AnalyticsEventAccess::EventId(*ev) = id;
    return ev;
}

TEST(MemoryAnalyticsSink, AcceptsAtOnceAndKeepsAcceptedEvents) {
    MemoryAnalyticsSink sink;
    AnalyticsEventList batch{Event("a"), Event("b")};
    std::vector<AnalyticsDeliveryKind> kinds;
    sink.Send(batch, [&](const AnalyticsDelivery& d) { kinds.push_back(d.Kind()); });
    EXPECT_EQ(kinds, std::vector<AnalyticsDeliveryKind>{AnalyticsDeliveryKind::Acknowledged});
    EXPECT_EQ(sink.Events, batch);
    EXPECT_EQ(sink.SendCount, 1);
}

TEST(MemoryAnalyticsSink, NextResultDecidesWhatIsKept) {
    MemoryAnalyticsSink sink;
    AnalyticsEventList batch{Event("a"), Event("b"), Event("c")};
    sink.NextResult = AnalyticsDelivery::Retry("http_503", 4);
    int calls = 0;
    // The preset result is not used up by one Send: both passes get the same retry, and neither
    // keeps an event.
    for (int i = 0; i < 2; ++i) {
        sink.Send(batch, [&](const AnalyticsDelivery& d) {
            ++calls;
            EXPECT_EQ(d.Error(), "http_503");
            EXPECT_EQ(d.RetryAfterSeconds(), 4);
        });
    }
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(sink.Events.empty());

    // Only "accepted" items of a valid acknowledgement, in item order.
    sink.NextResult = AnalyticsDelivery(AnalyticsDeliveryKind::Acknowledged,
                                        std::vector<AnalyticsItemResult>{{2, "c", "accepted", {}},
                                                                         {0, "a", "duplicate", {}},
                                                                         {1, "b", "accepted", {}}},
                                        std::nullopt, 0);
    sink.Send(batch, nullptr);
    // The items name indexes 2, 0 and 1; "a" is a duplicate and drops out, which leaves c before b
    // although the batch has b first.
    EXPECT_EQ(sink.Events, (AnalyticsEventList{batch[2], batch[1]}));

    // An acknowledgement for another batch keeps nothing but is still handed out.
    AnalyticsEventList other{Event("x")};
    bool called = false;
    // NextResult still describes ids a, b and c, which do not fit a batch holding only "x".
    sink.Send(other, [&](const AnalyticsDelivery& d) { called = d.Kind() == AnalyticsDeliveryKind::Acknowledged; });
    EXPECT_TRUE(called);
    EXPECT_EQ(sink.Events.size(), 2u);
}

TEST(MemoryAnalyticsSink, HoldReplaceReleaseAndCancel) {
    MemoryAnalyticsSink sink;
    sink.HoldCallback = true;
    std::vector<std::string> calls;
    AnalyticsEventList first{Event("1")}, second{Event("2")};
    sink.Send(first, [&](const AnalyticsDelivery&) { calls.push_back("first"); });
    // A second Send while one is held takes its place: the first callback never runs and its batch
    // never reaches Events.
    sink.Send(second, [&](const AnalyticsDelivery&) { calls.push_back("second"); });
    EXPECT_TRUE(calls.empty());
    sink.ReleaseHeld();
    EXPECT_EQ(calls, std::vector<std::string>{"second"});
    EXPECT_EQ(sink.Events, second);
    sink.ReleaseHeld();
    EXPECT_EQ(calls.size(), 1u);

    sink.Send(first, [&](const AnalyticsDelivery&) { calls.push_back("cancelled"); });
    sink.Cancel();
    sink.ReleaseHeld();
    EXPECT_EQ(calls.size(), 1u);
    // Replaced and cancelled sends count too, so three calls to Send give 3 although a single
    // callback ran.
    EXPECT_EQ(sink.SendCount, 3);
}

}  // namespace
}  // namespace RuRoviVevuzivad::Analytics
