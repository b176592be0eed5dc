/*
 * Checks conversion between Unix milliseconds and UTC text, and the parsing of ISO 8601 and HTTP
 * dates. Accepted input is compared through ToIsoString, so the parsing tests depend on the
 * formatting being right.
 */
#include "Engine/Util/DateTime.h"

#include <gtest/gtest.h>

using Engine::DateTime;

TEST(DateTime, FormatsUtcWithMilliseconds) {
    EXPECT_EQ(DateTime::FromUnixMilliseconds(0).ToIsoString(), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(DateTime::FromUnixMilliseconds(951782400123).ToIsoString(), "2000-02-29T00:00:00.123Z");
    // Times before 1970 must round down to the second: -1 ms is 999 ms into the previous second,
    // not -1 ms into second 0.
    EXPECT_EQ(DateTime::FromUnixMilliseconds(-1).ToIsoString(), "1969-12-31T23:59:59.999Z");
}

// Text without a zone is read as UTC. An offset is subtracted, so 10:20:30+02:00 becomes 08:20:30
// and 01:00-0130 becomes 02:30, and digits past the milliseconds are cut off.
TEST(DateTime, ParsesIso8601WithAndWithoutZone) {
    struct Case {
        const char* in;
        bool ok;
        const char* utc;
    } cases[] = {
        {"2024-05-01T10:20:30.456Z", true, "2024-05-01T10:20:30.456Z"},
        {"2024-05-01T10:20:30", true, "2024-05-01T10:20:30.000Z"},
        {"2024-05-01 10:20", true, "2024-05-01T10:20:00.000Z"},
        {"2024-05-01", true, "2024-05-01T00:00:00.000Z"},
        {"2024-05-01T10:20:30.1234567+02:00", true, "2024-05-01T08:20:30.123Z"},
        {"2024-05-01T01:00:00-0130", true, "2024-05-01T02:30:00.000Z"},
        {"2024-02-30T00:00:00Z", false, ""},
        {"2024-05-01T24:00:00Z", false, ""},
        {"2024-05-01T10:20:30Zjunk", false, ""},
        {"20240501", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        DateTime t;
        ASSERT_EQ(DateTime::TryParseIso8601(c.in, t), c.ok);
        if (c.ok) {
            EXPECT_EQ(t.ToIsoString(), c.utc);
        }
    }
}

TEST(DateTime, ParsesTheThreeHttpDateForms) {
    // The second form has a two-digit year, where 94 must become 1994; the third pads the day with
    // a space and names no zone.
    for (const char* in : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
        SCOPED_TRACE(in);
        DateTime t;
        ASSERT_TRUE(DateTime::TryParseHttpDate(in, t));
        EXPECT_EQ(t.ToIsoString(), "1994-11-06T08:49:37.000Z");
    }
    DateTime t;
    EXPECT_FALSE(DateTime::TryParseHttpDate("Sun, 06 Foo 1994 08:49:37 GMT", t));
    EXPECT_FALSE(DateTime::TryParseHttpDate("120", t));
}
