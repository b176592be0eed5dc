/*
 * Pins down the rules that decide whether an event is accepted, and the code returned when it is
 * not. The first tests cover the building blocks (name patterns, text measured in UTF-8 bytes,
 * scalar values); the later ones run whole events through Validate. Those take a valid event, bend
 * it through AnalyticsEventAccess and compare the result, where no value means accepted.
 * Configuration and clock are fixed, so limits can be tested to the exact byte, millisecond or
 * less. Rows that break two rules at once fix the order of the checks, which decides the code a
 * caller sees.
 */
#include "analytics/Runtime/AnalyticsValidation.h"

#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsEvent.h"
#include "analytics/Runtime/AnalyticsJson.h"
#include "analytics/Runtime/AnalyticsProperties.h"
#include "analytics/Runtime/Internal/AnalyticsEventAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace RuRoviVevuzivad::Analytics {
namespace {

using Access = Internal::AnalyticsEventAccess;

// One day in milliseconds: 24 x 60 x 60 x 1000. Seven of them make 604800000, which is also the
// longest session duration accepted further down.
constexpr std::int64_t Day = 86400000;
// With this fixed clock the accepted window runs from 2025-12-25T00:00:00Z, seven days back, to
// 2026-01-01T00:05:00Z, five minutes ahead. The literal times in the table depend on it and must
// move with it.
const Engine::DateTime Now = Engine::DateTime::FromUnixMilliseconds(1767225600000);  // 2026-01-01

// Used both to create the event and to validate it, so project and environment agree until a case
// changes one of them.
AnalyticsConfig Config() {
    AnalyticsConfig c;
    c.ProjectId = "game";
    c.Environment = "prod";
    c.Channel = "store";
    return c;
}

// A valid event that a test then bends one member at a time.
AnalyticsEvent ValidEvent(const std::string& name = "level_up") {
    // The one property has a well-formed key and a scalar value, so a refusal comes from what the
    // test changed. The result is returned by value and each case can alter its own copy.
    AnalyticsProperties p;
    p.Set("level", 3);
    return *AnalyticsEvent::Create(Config(), name, 1, &p, "sess", "user", "anon", "1.2.3", "android", Now);
}

// The clock is passed in and not read inside, which keeps the outcome independent of the day the
// test runs.
std::optional<std::string> Check(const AnalyticsEvent& ev) { return AnalyticsValidation::Validate(&ev, Config(), Now); }

TEST(AnalyticsValidation, NamePatterns) {
    // One letter and 63 more make 64 characters, the longest name accepted; the row that appends
    // "c" has 65 and fails all three patterns.
    const std::string s64 = "a" + std::string(63, 'b');
    struct Case {
        std::string text;
        bool eventName, propKey, scope;
    };
    // The three patterns differ in one character each way: a dot is allowed only in event names, a
    // hyphen only in scopes. The row with an embedded NUL gives its length of 3, since a string
    // built from the bare literal would end after "a" and pass. The trailing newline row fails a
    // pattern whose end anchor tolerates a final line break.
    const Case cases[] = {
        {"a", true, true, true},
        {s64, true, true, true},
        {s64 + "c", false, false, false},
        {"level_up2", true, true, true},
        {"ui.click", true, false, false},
        {"my-game", false, false, true},
        {"Level", false, false, false},
        {"lEvel", false, false, false},
        {"2fast", false, false, false},
        {"_x", false, false, false},
        {"", false, false, false},
        {"name\n", false, false, false},
        {"name ", false, false, false},
        {"na me", false, false, false},
        {"caf\xC3\xA9", false, false, false},
        {std::string("a\0b", 3), false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(AnalyticsValidation::IsEventName(k.text), k.eventName);
        EXPECT_EQ(AnalyticsValidation::IsPropKey(k.text), k.propKey);
        EXPECT_EQ(AnalyticsValidation::IsScope(k.text), k.scope);
    }
    // A channel follows the scope pattern but may also be empty, which IsScope refuses in the
    // table above.
    EXPECT_TRUE(AnalyticsValidation::IsChannel(""));
    EXPECT_TRUE(AnalyticsValidation::IsChannel("google-play"));
    EXPECT_FALSE(AnalyticsValidation::IsChannel("Google"));
}

TEST(AnalyticsValidation, TextRuleCountsUtf8BytesAndRefusesDamagedText) {
    struct Case {
        const char* what;
        std::string text;
        // The limit counts bytes, not characters: 1024 letters of 2 bytes are exactly 2048 and
        // pass, while 2047 ASCII bytes and one such letter make 2049 and fail.
        int limit;
        bool ok;
    };
    // Some damaged rows are not valid UTF-8 at all, such as encoded surrogates or a lead byte
    // without its continuation. The replacement character is well-formed and refused all the same,
    // because it marks text that lost its content in an earlier conversion. Each of these rows is
    // far below its limit, so length cannot be the cause.
    const Case cases[] = {
        {"2048 ASCII bytes", std::string(2048, 'x'), 2048, true},
        {"2049 ASCII bytes", std::string(2049, 'x'), 2048, false},
        {"2048 bytes of 2-byte letters", [] { std::string s; for (int i = 0; i < 1024; ++i) s += "\xC3\xA9"; return s; }(), 2048, true},
        {"2049 bytes, last letter 2 bytes", std::string(2047, 'x') + "\xC3\xA9", 2048, false},
        {"four-byte characters", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 8, true},
        {"four-byte characters over", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, false},
        {"NUL", std::string("ab\0", 3), 2048, false},
        {"replacement character", "ok\xEF\xBF\xBD", 2048, false},
        {"lone high surrogate", "x\xED\xA0\x80", 2048, false},
        {"lone low surrogate", "\xED\xB0\x80", 2048, false},
        {"truncated sequence", "\xC3", 2048, false},
        {"empty", "", 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(AnalyticsValidation::IsText(k.text, k.limit), k.ok);
    }
    // Absent text passes even with a limit of 0. Where a member has to be present, another rule
    // must demand it.
    EXPECT_TRUE(AnalyticsValidation::IsText(std::optional<std::string>(), 0));
}

TEST(AnalyticsValidation, ValueRule) {
    // NaN and the infinities have no form as a JSON number, so they must be stopped here, for
    // float as well as for double.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        AnalyticsValue value;
        bool ok;
    };
    // The shift by 60 starts from a 64-bit one, since shifting a 32-bit int that far is undefined.
    // Its result lies beyond 2^53, so integers are accepted even where a double could not hold
    // each of their neighbours. The last row carries readable JSON and still fails, because only
    // scalar values are allowed.
    const Case cases[] = {
        {"null", AnalyticsValue(), true},
        {"bool", AnalyticsValue(false), true},
        {"int32", AnalyticsValue(std::int32_t{-5}), true},
        {"int64", AnalyticsValue(std::int64_t{1} << 60), true},
        {"float", AnalyticsValue(0.5f), true},
        {"float nan", AnalyticsValue(std::numeric_limits<float>::quiet_NaN()), false},
        {"float inf", AnalyticsValue(-std::numeric_limits<float>::infinity()), false},
        {"double nan", AnalyticsValue(nan), false},
        {"double inf", AnalyticsValue(inf), false},
        {"text 2048", AnalyticsValue(std::string(2048, 'a')), true},
        {"text 2049", AnalyticsValue(std::string(2049, 'a')), false},
        {"other type", AnalyticsValue(AnalyticsOtherValue{"[1]"}), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(AnalyticsValidation::IsScalar(k.value), k.ok);
    }
}

// Project and environment must equal the configuration exactly, including case. The channel is
// checked only for its form: an empty one passes although the configuration says "store".
TEST(AnalyticsValidation, EventRulesAndTheirCodes) {
    struct Case {
        const char* what;
        std::function<void(AnalyticsEvent&)> bend;
        // No value means accepted. The rows with two faults show which code wins: event before
        // scope, scope before property, time before identity, identity before context, context
        // before the number of properties, and that number before the keys. Moving a check inside
        // Validate changes these results.
        std::optional<std::string> expected;
    };
    // The return type is spelled out because a lambda without it would return a copy of the table,
    // and Set would then leave the event unchanged. The event must have a table, which ValidEvent
    // provides.
    auto props = [](AnalyticsEvent& e) -> AnalyticsPropertyTable& { return *Access::Props(e); };
    // Both ends of the time window are inclusive, and digits below a millisecond count.
    // "00:05:00.0005Z" is half a millisecond too late and refused, though cut to whole
    // milliseconds it would sit right on the limit. Zones are converted first:
    // 08:05:00.0000001+08:00 is 00:05:00.0000001 UTC and therefore also too late, while
    // 08:04:00+08:00 is 00:04:00 UTC and fits.
    const Case cases[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"no event id", [](auto& e) { Access::EventId(e).reset(); }, "invalid_event"},
        {"empty event id", [](auto& e) { Access::EventId(e) = ""; }, "invalid_event"},
        {"no name", [](auto& e) { Access::Name(e).reset(); }, "invalid_event"},
        {"bad name", [](auto& e) { Access::Name(e) = "Level"; }, "invalid_event"},
        {"version 0", [](auto& e) { Access::EventVersion(e) = 0; }, "invalid_event"},
        {"version 10000", [](auto& e) { Access::EventVersion(e) = 10000; }, std::nullopt},
        {"version 10001", [](auto& e) { Access::EventVersion(e) = 10001; }, "invalid_event"},
        {"foreign project", [](auto& e) { Access::ProjectId(e) = "other"; }, "scope_mismatch"},
        {"environment differs in case", [](auto& e) { Access::Environment(e) = "Prod"; }, "scope_mismatch"},
        {"absent environment", [](auto& e) { Access::Environment(e).reset(); }, "scope_mismatch"},
        {"unparsable time", [](auto& e) { Access::Time(e) = "yesterday"; }, "time_out_of_range"},
        {"absent time", [](auto& e) { Access::Time(e).reset(); }, "time_out_of_range"},
        {"exactly 7 days old", [](auto& e) { Access::Time(e) = AnalyticsJson::FormatTime(Now.AddMilliseconds(-7 * Day)); }, std::nullopt},
        {"7 days and 1 ms old", [](auto& e) { Access::Time(e) = AnalyticsJson::FormatTime(Now.AddMilliseconds(-7 * Day - 1)); }, "time_out_of_range"},
        {"5 minutes ahead", [](auto& e) { Access::Time(e) = AnalyticsJson::FormatTime(Now.AddMilliseconds(300000)); }, std::nullopt},
        {"5 minutes 1 ms ahead", [](auto& e) { Access::Time(e) = AnalyticsJson::FormatTime(Now.AddMilliseconds(300001)); }, "time_out_of_range"},
        {"a fraction of 1 ms past 5 minutes ahead", [](auto& e) { Access::Time(e) = "2026-01-01T00:05:00.0005Z"; }, "time_out_of_range"},
        {"past 5 minutes ahead in another zone", [](auto& e) { Access::Time(e) = "2026-01-01T08:05:00.0000001+08:00"; }, "time_out_of_range"},
        {"5 minutes ahead with zero sub-ms digits", [](auto& e) { Access::Time(e) = "2026-01-01T00:05:00.0000000Z"; }, std::nullopt},
        {"a fraction of 1 ms inside 7 days", [](auto& e) { Access::Time(e) = "2025-12-25T00:00:00.0001Z"; }, std::nullopt},
        {"a fraction of 1 ms beyond 7 days", [](auto& e) { Access::Time(e) = "2025-12-24T23:59:59.9999Z"; }, "time_out_of_range"},
        {"time without zone is UTC", [](auto& e) { Access::Time(e) = "2026-01-01T00:04:59"; }, std::nullopt},
        {"zone converted to UTC", [](auto& e) { Access::Time(e) = "2026-01-01T08:04:00+08:00"; }, std::nullopt},
        {"user id 128 bytes", [](auto& e) { Access::UserId(e) = std::string(128, 'u'); }, std::nullopt},
        {"user id 129 bytes", [](auto& e) { Access::UserId(e) = std::string(129, 'u'); }, "invalid_identity"},
        {"absent anonymous id", [](auto& e) { Access::AnonymousId(e).reset(); }, std::nullopt},
        {"session id with NUL", [](auto& e) { Access::SessionId(e) = std::string("s\0", 2); }, "invalid_identity"},
        {"app version 65 bytes", [](auto& e) { Access::AppVersion(e) = std::string(65, '1'); }, "invalid_context"},
        {"platform 33 bytes", [](auto& e) { Access::Platform(e) = std::string(33, 'p'); }, "invalid_context"},
        {"channel not a scope", [](auto& e) { Access::Channel(e) = "Store"; }, "invalid_context"},
        {"empty channel", [](auto& e) { Access::Channel(e) = ""; }, std::nullopt},
        {"33 properties", [&](auto& e) { for (int i = 0; i < 33; ++i) props(e).Set("k" + std::to_string(i), true); }, "invalid_properties"},
        {"bad key", [&](auto& e) { props(e).Set("Bad", true); }, "invalid_property"},
        {"bad value", [&](auto& e) { props(e).Set("x", AnalyticsOtherValue{"{}"}); }, "invalid_property"},
        {"scope before property", [&](auto& e) { Access::ProjectId(e) = "other"; props(e).Set("Bad", true); }, "scope_mismatch"},
        {"identity before context", [](auto& e) { Access::UserId(e) = std::string(200, 'u'); Access::Platform(e) = std::string(40, 'p'); }, "invalid_identity"},
        {"event before scope", [](auto& e) { Access::Name(e) = "Bad"; Access::ProjectId(e) = "other"; }, "invalid_event"},
        {"time before identity", [](auto& e) { Access::Time(e) = "yesterday"; Access::UserId(e) = std::string(200, 'u'); }, "time_out_of_range"},
        {"context before count", [&](auto& e) { Access::Platform(e) = std::string(40, 'p'); for (int i = 0; i < 33; ++i) props(e).Set("k" + std::to_string(i), true); }, "invalid_context"},
        {"count before keys", [&](auto& e) { for (int i = 0; i < 33; ++i) props(e).Set("K" + std::to_string(i), true); }, "invalid_properties"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Built anew in each round, so a change made by one row cannot leak into the next.
        AnalyticsEvent ev = ValidEvent();
        k.bend(ev);
        EXPECT_EQ(Check(ev), k.expected);
    }
    // A null event gets the same code as a malformed one and must not be dereferenced.
    EXPECT_EQ(AnalyticsValidation::Validate(nullptr, Config(), Now), "invalid_event");
}

TEST(AnalyticsValidation, SessionEventRules) {
    struct Case {
        // The event name selects the extra rules, so it is the name and not a description that
        // varies from row to row.
        const char* name;
        std::function<void(AnalyticsEvent&)> bend;
        std::optional<std::string> expected;
    };
    // The inner lambda holds v by value because it runs long after duration has returned; a
    // reference to the parameter would dangle by then.
    auto duration = [](AnalyticsValue v) {
        return [v](AnalyticsEvent& e) { Access::Props(e)->Set("active_duration_ms", v); };
    };
    // A duration is required for session_progress and optional for session_end. When present it
    // must be an integer from 0 to 604800000, seven days in milliseconds, so 1000.0 fails for its
    // type alone. A null value counts as present: it gives "invalid_duration" and not
    // "missing_duration".
    const Case cases[] = {
        {"session_start", [](auto&) {}, std::nullopt},
        {"session_end", [](auto&) {}, std::nullopt},
        {"session_progress", [](auto&) {}, "missing_duration"},
        {"session_progress", duration(std::int64_t{0}), std::nullopt},
        {"session_progress", duration(std::int32_t{1000}), std::nullopt},
        {"session_end", duration(std::int64_t{604800000}), std::nullopt},
        {"session_end", duration(std::int64_t{604800001}), "invalid_duration"},
        {"session_end", duration(std::int64_t{-1}), "invalid_duration"},
        {"session_end", duration(1000.0), "invalid_duration"},
        {"session_end", duration(AnalyticsValue()), "invalid_duration"},
        {"session_start", [](auto& e) { Access::EventVersion(e) = 2; }, "invalid_session"},
        {"session_start", [](auto& e) { Access::SessionId(e) = ""; }, "invalid_session"},
        {"session_start", [](auto& e) { Access::SessionId(e).reset(); }, "invalid_session"},
        {"session_end", [](auto& e) { Access::EventVersion(e) = 2; Access::Props(e)->Set("active_duration_ms", std::int64_t{-1}); }, "invalid_session"},
        {"session_progress", [](auto& e) { Access::Props(e)->Set("Bad", true); }, "invalid_property"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AnalyticsEvent ev = ValidEvent(k.name);
        k.bend(ev);
        // Two rows fix the order here. A session_end with version 2 and a duration of -1 reports
        // the session, not the duration. A session_progress with a bad key and no duration reports
        // the key, so the general property rules come before the session rules.
        EXPECT_EQ(Check(ev), k.expected);
    }
}

TEST(AnalyticsValidation, UserProfileRules) {
    // The passing row proves that code points are counted: the same text takes 128 UTF-16 units or
    // 256 bytes, and either count would exceed 64. Adding "a" brings it to 65 code points.
    std::string astral64, astral65;
    for (int i = 0; i < 64; ++i) astral64 += "\xF0\x9F\x98\x80";  // 64 code points, 256 bytes
    astral65 = astral64 + "a";
    struct Case {
        const char* what;
        std::function<void(AnalyticsEvent&)> bend;
        std::optional<std::string> expected;
    };
    auto display = [](AnalyticsValue v) {
        return [v](AnalyticsEvent& e) { Access::Props(e)->Set("display_name", v); };
    };
    // The number 5 is a valid property value in general, but a display name has to be text. The
    // last two rows set a good name themselves, so that only the missing user or the version can
    // cause the refusal.
    const Case cases[] = {
        {"plain name", display(std::string("Mia")), std::nullopt},
        {"64 astral code points", display(astral64), std::nullopt},
        {"65 code points", display(astral65), "invalid_profile"},
        {"no display name", [](auto&) {}, "invalid_profile"},
        {"display name not text", display(std::int32_t{5}), "invalid_profile"},
        {"no user", [](auto& e) { Access::UserId(e) = ""; Access::Props(e)->Set("display_name", std::string("Mia")); }, "invalid_profile"},
        {"version 2", [](auto& e) { Access::EventVersion(e) = 2; Access::Props(e)->Set("display_name", std::string("Mia")); }, "invalid_profile"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        AnalyticsEvent ev = ValidEvent("user_profile");
        k.bend(ev);
        EXPECT_EQ(Check(ev), k.expected);
    }
}

}  // namespace
}  // namespace RuRoviVevuzivad::Analytics
