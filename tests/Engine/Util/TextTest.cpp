/*
 * Runs the Text and Utf8 string helpers over small tables: a row holds an input with its expected
 * results, and one loop applies the calls to the rows. Inputs are raw bytes, so truncated,
 * overlong and out-of-range UTF-8 is tested beside valid text. The trace names the row's input in
 * a failure, and a failed EXPECT lets the remaining rows run.
 */
#include "Engine/Util/Text.h"
#include "Engine/Util/Utf8.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Engine;

TEST(Text, TrimAndBlankUseUnicodeWhiteSpace) {
    struct Case {
        std::string in, trimmed;
        bool blank;
    } cases[] = {
        {"", "", true},
        {" \t\r\n\v\f", "", true},
        {"\u3000abc\u00A0", "abc", false},
        {"\u2028\u2029\u0085 x y \u202F\u205F\u1680\u2000\u200A", "x y", false},
        {"\u200B", "\u200B", false},  // zero-width space is not white space
        {"中文 ", "中文", false},
        {"\xE3\x80", "\xE3\x80", false},  // truncated sequence stays as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Text::Trim(c.in), c.trimmed);
        EXPECT_EQ(Text::IsBlank(c.in), c.blank);
    }
    EXPECT_EQ(Text::TrimStart("  a  "), "a  ");
    EXPECT_EQ(Text::TrimEnd("  a \u3000"), "  a");
}

TEST(Text, ParseInt32FollowsDecimalRules) {
    // Spaces around the number and one leading sign are accepted; an inner space, a decimal point
    // or a hex prefix is refused. 2147483648 is one past INT32_MAX and has to fail, not wrap to a
    // negative value.
    struct Case {
        const char* in;
        bool ok;
        std::int32_t value;
    } cases[] = {
        {"0", true, 0},          {" 42 ", true, 42},        {"-3", true, -3},
        {"+7", true, 7},         {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"-2147483649", false, 0}, {"", false, 0},
        {"-", false, 0},         {"1.0", false, 0},         {"0x10", false, 0},
        {"1 2", false, 0},       {"abc", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // No row expects 99, so the second check proves that a refused parse leaves the output
        // untouched: after "1.0", v is still 99.
        std::int32_t v = 99;
        EXPECT_EQ(Text::TryParseInt32(c.in, v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 99);
    }
    std::int64_t big = 0;
    // The minimum's magnitude is one more than the int64 maximum, so a parser that builds the
    // positive number first and then negates it would overflow here.
    EXPECT_TRUE(Text::TryParseInt64("-9223372036854775808", big));
    EXPECT_EQ(big, std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(Text::TryParseInt64("9223372036854775808", big));
}

TEST(Text, CaseInsensitiveSearchIsOrdinalAscii) {
    EXPECT_TRUE(Text::EqualsIgnoreCase("-VelmoStressClient", "-velmostressclient"));
    EXPECT_FALSE(Text::EqualsIgnoreCase("abc", "abcd"));
    EXPECT_EQ(Text::IndexOfIgnoreCase("http://x/API/V1/rooms", "/api/v1"), 8u);
    EXPECT_EQ(Text::IndexOfIgnoreCase("short", "longer needle"), std::string_view::npos);
    // Only ASCII letters change: the two bytes of é pass through, and the leading space is kept.
    EXPECT_EQ(Text::ToUpperInvariant(" get é"), " GET é");
}

TEST(Utf8, DecodesAndRejectsIllFormedSequences) {
    struct Case {
        std::string in;
        bool wellFormed;
        // In ill-formed rows each byte outside a valid sequence counts as one code point and one
        // UTF-16 unit: "a\xE4\xB8" gives 1 + 2 = 3, although Sanitize turns those same two bytes
        // into a single U+FFFD.
        std::size_t codePoints, utf16;
    } cases[] = {
        {"abc", true, 3, 3},
        {"中文", true, 2, 2},
        {"\xF0\x9F\x98\x80", true, 1, 2},  // U+1F600 needs a surrogate pair
        {"\xC0\xAF", false, 2, 2},         // overlong '/'
        {"\xED\xA0\x80", false, 3, 3},     // encoded surrogate
        {"\xF4\x90\x80\x80", false, 4, 4}, // above U+10FFFF
        {"a\xE4\xB8", false, 3, 3},        // truncated at the end
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true, 7, 9},  // every range's edges
        {"\xC1\xBF", false, 2, 2},         // overlong two-byte form
        {"\xE0\x9F\xBF", false, 3, 3},     // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", false, 4, 4}, // overlong four-byte form
        {"\xF5\x80\x80\x80", false, 4, 4}, // no lead byte past F4
        {"0123456\xE4\xB8\xAD" "89abcdef\x80", false, 17, 17},  // a stray continuation after ASCII runs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Utf8::IsWellFormed(c.in), c.wellFormed);
        EXPECT_EQ(Utf8::CodePointCount(c.in), c.codePoints);
        EXPECT_EQ(Utf8::Utf16Length(c.in), c.utf16);
    }
    // One U+FFFD for each maximal ill-formed subpart.
    EXPECT_EQ(Utf8::Sanitize("a\xFF" "b"), "a\uFFFD" "b");
    EXPECT_EQ(Utf8::Sanitize("a\xE4\xB8" "b"), "a\uFFFD" "b");
    EXPECT_EQ(Utf8::Sanitize("\xF0\x9F\x98"), "\uFFFD");
    // ED may not be followed by A0, so ED stands alone as ill-formed and A0 and 80 are stray
    // continuations: three replacements, where a merely unfinished sequence gives one.
    EXPECT_EQ(Utf8::Sanitize("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(Utf8::Sanitize("\xE0\x80\x80"), "\uFFFD\uFFFD\uFFFD");
    std::string out;
    // These code points encode to 1, 2, 3 and 4 bytes, which covers each UTF-8 length.
    for (char32_t cp : {U'A', U'\u00E9', U'\u4E2D', U'\U0001F600'}) Utf8::Append(out, cp);
    EXPECT_EQ(out, "A\u00E9\u4E2D\U0001F600");
}
