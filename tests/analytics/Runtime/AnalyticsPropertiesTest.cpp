/*
 * Checks the rules AnalyticsProperties applies when values are set: which C++ types it takes,
 * which stored kind each becomes, and what happens to values it refuses. A refused value is not
 * stored and leaves the error invalid_property on the object, while later calls go on storing. The
 * tests read the result back through Values, TryGet, Count and Error, and compile-time checks
 * cover the types that must or must not be accepted at all.
 */
#include "analytics/Runtime/AnalyticsProperties.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace RuRoviVevuzivad::Analytics {
namespace {

// Returns the keys in stored order, so comparing with a vector checks the order as well as the
// content.
std::vector<std::string> Keys(const AnalyticsProperties& p) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : p.Values()) keys.push_back(key);
    return keys;
}

// Set returns the object even after a refusal, so a chain runs to its end and the caller can check
// Error once.
TEST(AnalyticsProperties, BadSetInAChainStoresTheRestAndSticks) {
    AnalyticsProperties p;
    p.Set("coins", 10).Set("Bad-Key", 1).Set("hero", "mia").Set("ratio", 0.5);
    EXPECT_EQ(Keys(p), (std::vector<std::string>{"coins", "hero", "ratio"}));
    EXPECT_EQ(p.Error(), "invalid_property");
    // The result of TrySet speaks for this call alone, while Error keeps the earlier failure.
    EXPECT_TRUE(p.TrySet("later", true));
    EXPECT_EQ(p.Error(), "invalid_property");
}

TEST(AnalyticsProperties, RefusedValuesLeaveNoTrace) {
    struct Case {
        const char* what;
        AnalyticsValue value;
    };
    // The length 2 is passed explicitly so that the NUL becomes part of the text. A plain literal
    // would give just "a".
    const Case cases[] = {
        {"float nan", AnalyticsValue(std::numeric_limits<float>::quiet_NaN())},
        {"double inf", AnalyticsValue(std::numeric_limits<double>::infinity())},
        {"text of 2049 bytes", AnalyticsValue(std::string(2049, 'a'))},
        {"text with NUL", AnalyticsValue(std::string("a\0", 2))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new object for each case, because an error stays once set and would hide a case that
        // fails to report one.
        AnalyticsProperties p;
        EXPECT_FALSE(p.TrySet("v", k.value));
        EXPECT_EQ(p.Count(), 0u);
        EXPECT_EQ(p.Error(), "invalid_property");
    }
}

// The limit counts distinct keys: k0 to k31 fill it and k32 is refused. Replacing k5 still works
// when the table is full, since it adds no key, and it may change the type of the value.
TEST(AnalyticsProperties, ThirtyTwoKeysAndReplacingKeepsPlace) {
    AnalyticsProperties p;
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(p.TrySet("k" + std::to_string(i), i));
    EXPECT_FALSE(p.TrySet("k32", 32));
    EXPECT_EQ(p.Error(), "invalid_property");
    EXPECT_TRUE(p.TrySet("k5", std::string("again")));
    EXPECT_EQ(p.Count(), 32u);
    EXPECT_EQ(p.Values()[5].first, "k5");
    EXPECT_EQ(p.Values()[5].second, AnalyticsValue(std::string("again")));
}

TEST(AnalyticsProperties, AbsentTextIsStoredAsNullWithoutError) {
    AnalyticsProperties p;
    p.Set("nick", static_cast<const char*>(nullptr)).Set("tag", std::optional<std::string>());
    // Starts out holding text, so the null check below proves that TryGet wrote to it.
    AnalyticsValue v = std::string("x");
    ASSERT_TRUE(p.TryGet("nick", v));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(v));
    EXPECT_TRUE(p.TryGet("tag", v));
    EXPECT_EQ(p.Error(), std::nullopt);
}

TEST(AnalyticsProperties, OverloadsKeepTheirTypeAndLookupIsCaseSensitive) {
    AnalyticsProperties p;
    // Each value picks a different overload. The literal must end up as text, although a pointer
    // would also convert to bool.
    p.Set("a", std::int32_t{1}).Set("b", std::int64_t{1}).Set("c", 1.0f).Set("d", 1.0).Set("e", true).Set("f", "t");
    AnalyticsValue v;
    ASSERT_TRUE(p.TryGet("a", v));
    EXPECT_TRUE(std::holds_alternative<std::int32_t>(v));
    ASSERT_TRUE(p.TryGet("b", v));
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(v));
    ASSERT_TRUE(p.TryGet("c", v));
    EXPECT_TRUE(std::holds_alternative<float>(v));
    ASSERT_TRUE(p.TryGet("d", v));
    EXPECT_TRUE(std::holds_alternative<double>(v));
    ASSERT_TRUE(p.TryGet("e", v));
    EXPECT_TRUE(std::holds_alternative<bool>(v));
    ASSERT_TRUE(p.TryGet("f", v));
    EXPECT_EQ(v, AnalyticsValue(std::string("t")));
    EXPECT_FALSE(p.TryGet("A", v));
}

// True when a call of Set with this type compiles, so a missing, deleted or ambiguous overload
// makes it false without breaking the build.
template <typename T>
concept Settable = requires(AnalyticsProperties& p, T value) { p.Set("k", value); };

static_assert(Settable<long long> && Settable<unsigned> && Settable<unsigned long long> &&
              Settable<std::uint64_t> && Settable<std::size_t> && Settable<std::string_view>);
// Character types would otherwise promote to an integer and be stored as a number without notice.
static_assert(!Settable<char> && !Settable<wchar_t> && !Settable<char8_t> && !Settable<char16_t> &&
              !Settable<char32_t>);

TEST(AnalyticsProperties, EveryIntegerAndTextTypeStoresItsKind) {
    constexpr auto Int64Max = std::numeric_limits<std::int64_t>::max();
    // Each case carries its own lambda because the overload is chosen at compile time from the
    // argument type, which a shared table of values would lose.
    struct Case {
        const char* what;
        std::function<void(AnalyticsProperties&)> set;
        AnalyticsValue stored;
    };
    // Types narrower than int are stored as int32. Unsigned int goes to int64, since 4294967295 is
    // above the int32 maximum of 2147483647, and long is int64 whatever its width on the platform.
    // The string_view covers two of three characters, so its length must be used and not the
    // terminator.
    const Case cases[] = {
        {"signed char", [](auto& p) { p.Set("v", static_cast<signed char>(-5)); }, std::int32_t{-5}},
        {"unsigned char", [](auto& p) { p.Set("v", std::uint8_t{200}); }, std::int32_t{200}},
        {"short", [](auto& p) { p.Set("v", static_cast<short>(-300)); }, std::int32_t{-300}},
        {"unsigned short", [](auto& p) { p.Set("v", std::uint16_t{65535}); }, std::int32_t{65535}},
        {"int", [](auto& p) { p.Set("v", 7); }, std::int32_t{7}},
        {"unsigned", [](auto& p) { p.Set("v", 4294967295u); }, std::int64_t{4294967295}},
        {"long", [](auto& p) { p.Set("v", -5L); }, std::int64_t{-5}},
        {"long long", [](auto& p) { p.Set("v", 5LL); }, std::int64_t{5}},
        {"unsigned long", [](auto& p) { p.Set("v", 5UL); }, std::int64_t{5}},
        {"uint64 at the signed limit", [](auto& p) { p.Set("v", static_cast<std::uint64_t>(Int64Max)); }, Int64Max},
        {"size_t", [](auto& p) { p.Set("v", std::size_t{3}); }, std::int64_t{3}},
        {"string_view", [](auto& p) { p.Set("v", std::string_view("abc", 2)); }, std::string("ab")},
        {"string", [](auto& p) { p.Set("v", std::string("ab")); }, std::string("ab")},
        {"literal", [](auto& p) { p.Set("v", "ab"); }, std::string("ab")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        AnalyticsProperties p;
        k.set(p);
        ASSERT_EQ(p.Count(), 1u);
        EXPECT_EQ(p.Values()[0].second, k.stored);  // the alternative must match, not only the number
    }
}

TEST(AnalyticsProperties, UnsignedBeyondTheSigned64BitRangeIsRefused) {
    // The first value is 9223372036854775808, one more than int64 can hold. A plain cast would
    // turn it into a negative number, so it is refused instead.
    const std::uint64_t refused[] = {std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max()};
    for (std::uint64_t value : refused) {
        SCOPED_TRACE(value);
        AnalyticsProperties p;
        p.Set("big", value).Set("after", std::size_t{1});
        EXPECT_EQ(Keys(p), (std::vector<std::string>{"after"}));
        EXPECT_EQ(p.Error(), "invalid_property");
    }
}

}  // namespace
}  // namespace RuRoviVevuzivad::Analytics
