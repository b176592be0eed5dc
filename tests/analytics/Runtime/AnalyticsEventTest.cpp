/*
 * Checks how AnalyticsEvent::Create builds an event from the configuration, the caller's texts, an
 * optional property builder and a time. Project, environment and channel come from the
 * configuration, while the event id is generated for each call. The time is passed in as a fixed
 * value, so its text can be compared exactly.
 */
#include "analytics/Runtime/AnalyticsEvent.h"

#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsProperties.h"

#include "Engine/Util/Guid.h"

#include <gtest/gtest.h>

namespace RuRoviVevuzivad::Analytics {
namespace {

const Engine::DateTime Now = Engine::DateTime::FromUnixMilliseconds(1767225600123);

AnalyticsConfig Config() {
    AnalyticsConfig c;
    c.ProjectId = "game";
    c.Environment = "prod";
    return c;
}

TEST(AnalyticsEvent, CreateStampsEveryMember) {
    AnalyticsConfig config = Config();
    config.Channel = "store";
    AnalyticsProperties p;
    p.Set("level", 3);
    auto ev = AnalyticsEvent::Create(config, "level_up", 2, &p, "s", "u", "a", "1.0.0", "android", Now);
    Engine::Guid id;
    // Stops the test here if the id is absent, since the next lines dereference it.
    ASSERT_TRUE(ev->EventId());
    EXPECT_EQ(ev->EventId()->size(), 36u);
    EXPECT_TRUE(Engine::Guid::TryParse(*ev->EventId(), id));
    EXPECT_EQ(ev->ProjectId(), "game");
    EXPECT_EQ(ev->Environment(), "prod");
    EXPECT_EQ(ev->Name(), "level_up");
    EXPECT_EQ(ev->EventVersion(), 2);
    // The 123 left over in Now's 1767225600123 milliseconds must survive as the fraction.
    EXPECT_EQ(ev->Time(), "2026-01-01T00:00:00.123Z");
    EXPECT_EQ(ev->SessionId(), "s");
    EXPECT_EQ(ev->UserId(), "u");
    EXPECT_EQ(ev->AnonymousId(), "a");
    EXPECT_EQ(ev->AppVersion(), "1.0.0");
    EXPECT_EQ(ev->Platform(), "android");
    EXPECT_EQ(ev->Channel(), "store");
    EXPECT_EQ(ev->SDKVersion(), "cpp/0.2.1");
    EXPECT_EQ(ev->Props(), p.Values());
}

TEST(AnalyticsEvent, AbsentInputsBecomeEmptyAndNoBuilderGivesEmptyTable) {
    auto ev = AnalyticsEvent::Create(Config(), "x", 1, nullptr, {}, {}, {}, {}, {}, Now);
    // Absent inputs must be stored as present but empty texts, not as nullopt; the channel was
    // left at its default.
    for (const auto* text : {&ev->SessionId(), &ev->UserId(), &ev->AnonymousId(), &ev->AppVersion(), &ev->Platform(),
                             &ev->Channel()}) {
        EXPECT_EQ(*text, std::optional<std::string>(""));
    }
    EXPECT_TRUE(ev->HasPropertyTable());
    EXPECT_TRUE(ev->Props().Empty());
}

TEST(AnalyticsEvent, TakesACopyOfTheBuilderAndGetsItsOwnId) {
    AnalyticsProperties p;
    p.Set("a", 1);
    auto first = AnalyticsEvent::Create(Config(), "x", 1, &p, "", "", "", "", "", Now);
    // Changes the builder after the first event exists: that event must keep a = 1 and a single
    // property, while the second sees both changes.
    p.Set("a", 2).Set("b", 3);
    auto second = AnalyticsEvent::Create(Config(), "x", 1, &p, "", "", "", "", "", Now);
    ASSERT_EQ(first->Props().Count(), 1u);
    EXPECT_EQ(*first->Props().Find("a"), AnalyticsValue(std::int32_t{1}));
    EXPECT_EQ(second->Props().Count(), 2u);
    EXPECT_NE(first->EventId(), second->EventId());
    EXPECT_EQ(first->Time(), second->Time());
}

}  // namespace
}  // namespace RuRoviVevuzivad::Analytics
