/*
 * Checks the two sinks that settle a batch inside Send, without any network. Both must call back
 * before Send returns, with a delivery that is valid for the very batch they were given.
 */
#include "analytics/Runtime/Sink/DebugLogAnalyticsSink.h"
#include "analytics/Runtime/Sink/NullAnalyticsSink.h"

#include "analytics/Runtime/AnalyticsJson.h"
#include "analytics/Runtime/Internal/AnalyticsEventAccess.h"

#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

namespace RuRoviVevuzivad::Analytics {
namespace {

AnalyticsEventList Batch() {
    // Only the id is filled in, so the other members are serialized in the state a new event has.
    auto ev = std::make_shared<AnalyticsEvent>();
    Internal::AnalyticsEventAccess::EventId(*ev) = "e0";
    return {ev};
}

TEST(DebugLogAnalyticsSink, LogsTheBodyAndAcceptsBeforeReturning) {
    Engine::Testing::LogCapture log;
    DebugLogAnalyticsSink sink;
    const AnalyticsEventList batch = Batch();
    // Stays false if the callback is missing, comes late or carries a delivery that does not fit
    // the batch, so one flag covers all three.
    bool acknowledged = false;
    sink.Send(batch, [&](const AnalyticsDelivery& d) { acknowledged = d.IsValid(batch); });
    EXPECT_TRUE(acknowledged);
    const auto lines = log.Messages(Engine::LogType::Log);
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only there, which makes this a prefix test.
    // The time that follows differs from run to run, so the rest of the line is searched for
    // separately.
    EXPECT_EQ(lines[0].rfind("[Analytics] {\"sent_at\":\"", 0), 0u);
    EXPECT_NE(lines[0].find(",\"events\":" + AnalyticsJson::SerializeEvents(batch) + "}"), std::string::npos);
}

TEST(NullAnalyticsSink, AcceptsBeforeReturning) {
    NullAnalyticsSink sink;
    const AnalyticsEventList batch = Batch();
    bool acknowledged = false;
    sink.Send(batch, [&](const AnalyticsDelivery& d) { acknowledged = d.IsValid(batch); });
    EXPECT_TRUE(acknowledged);
    sink.Send(batch, nullptr);  // no callback given: nothing to call
}

}  // namespace
}  // namespace RuRoviVevuzivad::Analytics
