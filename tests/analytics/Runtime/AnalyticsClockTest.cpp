#include "analytics/Runtime/AnalyticsClock.h"
#include "analytics/Runtime/AnalyticsLaunch.h"

#include "analytics/Runtime/Internal/AnalyticsClockSources.h"

#include "Engine/Util/Guid.h"

#include <gtest/gtest.h>

#include <atomic>

namespace RuRoviVevuzivad::Analytics {
namespace {

// A fake system clock and monotonic timer that the test moves by hand.
struct FakeSources {
    std::atomic<std::int64_t> systemMs{1767225600000};
    std::atomic<std::int64_t> ticksNs{5'000'000'000};

    FakeSources() {
        Internal::SetAnalyticsClockSources(
            [this] { return Engine::DateTime::FromUnixMilliseconds(systemMs); }, [this] { return ticksNs.load(); });
        AnalyticsClock::Reanchor();
    }
    ~FakeSources() {
        Internal::SetAnalyticsClockSources(nullptr, nullptr);
        AnalyticsClock::Reanchor();
    }
};

TEST(AnalyticsClock, FollowsTheMonotonicTimerUntilReanchored) {
    FakeSources fake;
    EXPECT_EQ(AnalyticsClock::UtcNow().UnixMilliseconds(), 1767225600000);
    fake.ticksNs += 1'499'600;  // 1.4996 ms rounds to 1
    EXPECT_EQ(AnalyticsClock::UtcNow().UnixMilliseconds(), 1767225600001);
    fake.ticksNs += 400;  // 1.5 ms rounds to 2
    EXPECT_EQ(AnalyticsClock::UtcNow().UnixMilliseconds(), 1767225600002);

    fake.systemMs -= 3'600'000;  // the user turns the system clock back an hour
    EXPECT_EQ(AnalyticsClock::UtcNow().UnixMilliseconds(), 1767225600002);
    AnalyticsClock::Reanchor();
    EXPECT_EQ(AnalyticsClock::UtcNow().UnixMilliseconds(), 1767225600000 - 3'600'000);
}

TEST(AnalyticsClock, NewSourcesWaitForTheNextAnchor) {
    const Engine::DateTime before = AnalyticsClock::UtcNow();
    std::atomic<std::int64_t> ticksNs{0};
    Internal::SetAnalyticsClockSources([] { return Engine::DateTime::FromUnixMilliseconds(1000); },
                                       [&ticksNs] { return ticksNs.load(); });
    // Still the real timer against the real anchor: no jump to the fake timer's zero.
    EXPECT_GE(AnalyticsClock::UtcNow(), before);
    AnalyticsClock::Reanchor();
    ticksNs += 2'000'000;
    EXPECT_EQ(AnalyticsClock::UtcNow().UnixMilliseconds(), 1002);
    Internal::SetAnalyticsClockSources(nullptr, nullptr);
    EXPECT_EQ(AnalyticsClock::UtcNow().UnixMilliseconds(), 1002);
    AnalyticsClock::Reanchor();  // back to the real sources before ticksNs goes away
}

TEST(AnalyticsClock, RealSourcesNeverGoBackwards) {
    Engine::DateTime last = AnalyticsClock::UtcNow();
    for (int i = 0; i < 10000; ++i) {
        const Engine::DateTime now = AnalyticsClock::UtcNow();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(AnalyticsLaunch, OneGuidPerStartRenewedByReset) {
    const std::string first = AnalyticsLaunch::Id();
    Engine::Guid guid;
    EXPECT_EQ(first.size(), 36u);
    EXPECT_TRUE(Engine::Guid::TryParse(first, guid));
    EXPECT_EQ(AnalyticsLaunch::Id(), first);
    AnalyticsLaunch::Reset();
    EXPECT_NE(AnalyticsLaunch::Id(), first);
}

}  // namespace
}  // namespace RuRoviVevuzivad::Analytics
