/*
 * Checks the JSON helpers built on nlohmann::json: strict parsing with a nesting limit, member
 * lookup that tolerates case, and exact conversion to 32-bit integers. Failure shows as false from
 * TryParse, an exception from Parse, a null pointer from the lookups and an empty optional from
 * AsInt32.
 */
#include "Engine/Util/Exception.h"
#include "Engine/Util/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

using namespace Engine;

namespace {
// Nested(3) gives "[[[]]]", three containers with nothing inside.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
}  // namespace

TEST(Json, DepthLimitCountsContainers) {
    nlohmann::json v;
    EXPECT_TRUE(Json::TryParse(Nested(3), v, nullptr, 3));
    std::string error;
    EXPECT_FALSE(Json::TryParse(Nested(4), v, &error, 3));
    EXPECT_NE(error.find("depth"), std::string::npos);
    // Without an explicit limit, 64 levels pass and the 65th fails.
    EXPECT_TRUE(Json::TryParse(Nested(64), v));
    EXPECT_FALSE(Json::TryParse(Nested(65), v));
    // Objects count like arrays but plain values do not: the 1 sits at depth 2, while the empty
    // array in the next line is a third container.
    EXPECT_TRUE(Json::TryParse("{\"a\":{\"b\":1}}", v, nullptr, 2));
    EXPECT_FALSE(Json::TryParse("{\"a\":{\"b\":[]}}", v, nullptr, 2));
}

TEST(Json, RejectsMalformedAndTrailingText) {
    for (const char* bad : {"", "{", "{} x", "[1,]", "{'a':1}", "nul"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Json::Parse(bad), JsonException);
    }
    EXPECT_EQ(Json::Parse(" {\"a\":1} \n")["a"], 1);
}

TEST(Json, FindMemberPrefersExactName) {
    // "Name" comes before "name" in the text and in sorted key order, so taking the first match
    // regardless of case would return the wrong one.
    auto obj = Json::Parse(R"({"Name":"upper","name":"exact","Other":2,"s":5})");
    ASSERT_NE(Json::FindMember(obj, "name"), nullptr);
    EXPECT_EQ(*Json::FindMember(obj, "name"), "exact");
    EXPECT_EQ(*Json::FindMember(obj, "OTHER"), 2);
    EXPECT_EQ(Json::FindMember(obj, "missing"), nullptr);
    EXPECT_EQ(Json::FindMember(nlohmann::json::array(), "name"), nullptr);
    // The member exists but holds a number, which FindString treats as not found.
    EXPECT_EQ(Json::FindString(obj, "s"), nullptr);
    EXPECT_EQ(*Json::FindString(obj, "NAME"), "upper");
}

TEST(Json, AsInt32TakesWholeNumbersWithin32BitsOnly) {
    // The rows sit on both edges of the range and one step past them. The largest unsigned 64-bit
    // number would turn into -1 if it were cast to signed, and 1.0 is refused because it parses as
    // a floating-point number.
    const struct {
        const char* text;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {"0", 0},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"1.0", std::nullopt},
        {"true", std::nullopt},
        {"\"7\"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Json::AsInt32(Json::Parse(c.text)), c.expected);
    }
}
