/*
 * Checks that a packed hash table text is kept exactly as set and is handed to a receiver looked
 * up by type and method name. Set and Clear decide the static text, ApplyToNetwork passes it on,
 * and the tests read back what Engine::NetworkManager recorded. The failure paths call
 * HandOverPackedHashTable directly, with names that lead to the sample types registered here or to
 * nothing. Text and hand-over count are static: one test ends with a count of 2 while others
 * expect 0, so each test has to start with fresh state.
 */
#include "Scripts/AOT/Boot/PackedHashOverride.h"

#include "Engine/Code/NetworkManager.h"
#include "Engine/Code/TypeRegistrar.h"
#include "Engine/Util/Exception.h"
#include "Scripts/AOT/Boot/Internal/PackedHashOverrideRules.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using Velmo::AOT::PackedHashOverride;

namespace PackedHashSample {

// A networking layer of an older build: the manager exists but cannot take a table.
struct OldManager {
    static void Connect() {}
};
// A layer whose receiver refuses the table.
struct RefusingManager {
    static void UsePackedHashTable(const std::string&) { throw Engine::InvalidDataException("bad table"); }
};

}  // namespace PackedHashSample

namespace {
ENGINE_ASSEMBLY(SampleNetworking, "PackedHashSample.Networking");
// Compared as a whole message, so a change of wording in the override has to be repeated here.
constexpr const char* Warning = "[PackedHashOverride] 当前 NetworkManager 还不能接收类型表，退回包内 Resources。";
}  // namespace

// Registration makes a type findable by a "type, assembly" string. Only Connect is listed here, so
// a lookup of UsePackedHashTable finds the type but no method.
ENGINE_TYPE(SampleNetworking, PackedHashSample::OldManager,
            ENGINE_STATIC_METHOD(PackedHashSample::OldManager, Connect))
ENGINE_TYPE(SampleNetworking, PackedHashSample::RefusingManager,
            ENGINE_STATIC_METHOD(PackedHashSample::RefusingManager, UsePackedHashTable))

TEST(PackedHashOverride, KeepsTheTextExactlyAsGiven) {
    EXPECT_FALSE(PackedHashOverride::Text().has_value());
    const struct {
        const char* label;
        std::optional<std::string> text;
    } cases[] = {
        {"blanks and line ends kept", std::string("  Type.A=12\r\nType.B=7 \n")},
        {"empty", std::string()},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PackedHashOverride::Set(c.text);
        // Comparing optionals keeps empty apart from null: the empty row must come back as a value
        // of length zero, the null row as no value.
        EXPECT_EQ(PackedHashOverride::Text(), c.text);
    }
    PackedHashOverride::Set("Type.A=1");
    PackedHashOverride::Clear();
    EXPECT_FALSE(PackedHashOverride::Text().has_value());
}

TEST(PackedHashOverride, WithoutTextHandsNothingOverAndLogsNothing) {
    Engine::Testing::LogCapture log;
    // Null and empty are stored differently but treated alike on hand-over: neither reaches the
    // receiver.
    for (const std::optional<std::string>& text : {std::optional<std::string>(), std::optional<std::string>("")}) {
        PackedHashOverride::Set(text);
        PackedHashOverride::ApplyToNetwork();
    }
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(Engine::NetworkManager::PackedHashTableHandOvers(), 0);
    EXPECT_FALSE(Engine::NetworkManager::PackedHashTableOverride().has_value());
}

TEST(PackedHashOverride, HandsTheSameTextToTheNetworkLayerOnEveryCall) {
    Engine::Testing::LogCapture log;
    const std::string table = "Velmo.Net.PlayerState=3141\nVelmo.Net.Shot=2718\n";
    PackedHashOverride::Set(table);
    PackedHashOverride::ApplyToNetwork();
    // The second call shows that handing over does not use up the text and is not skipped as
    // already done, hence a count of 2.
    PackedHashOverride::ApplyToNetwork();
    EXPECT_EQ(Engine::NetworkManager::PackedHashTableHandOvers(), 2);
    EXPECT_EQ(Engine::NetworkManager::PackedHashTableOverride(), table);
    EXPECT_EQ(PackedHashOverride::Text(), table);
    EXPECT_EQ(log.Count(Engine::LogType::Warning), 0u);
}

TEST(PackedHashOverride, MissingReceiverWarnsOncePerCallAndHandsNothing) {
    const std::optional<std::string> table = std::string("Type.A=1");
    const struct {
        const char* label;
        const char* typeName;
    } cases[] = {
        {"type without the method", "PackedHashSample.OldManager, PackedHashSample.Networking"},
        {"type in another assembly", "PackedHashSample.RefusingManager, Engine.Networking"},
        {"no such assembly", "Engine.NetworkManager, Missing.Networking"},
    };
    // The second row names a registered type under the wrong assembly, so a lookup that ignored
    // the assembly part would find RefusingManager and throw instead of warning.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Engine::Testing::LogCapture log;
        Velmo::AOT::Internal::HandOverPackedHashTable(table, c.typeName, "UsePackedHashTable");
        Velmo::AOT::Internal::HandOverPackedHashTable(table, c.typeName, "UsePackedHashTable");
        EXPECT_EQ(log.Messages(Engine::LogType::Warning), (std::vector<std::string>{Warning, Warning}));
        EXPECT_EQ(log.Lines().size(), 2u);
    }
    EXPECT_EQ(Engine::NetworkManager::PackedHashTableHandOvers(), 0);
}

// Only a missing receiver is softened to a warning. An exception thrown inside the receiver passes
// through the by-name call with its type unchanged.
TEST(PackedHashOverride, AnErrorOfTheReceiverReachesTheCaller) {
    EXPECT_THROW(Velmo::AOT::Internal::HandOverPackedHashTable(
                     std::string("Type.A=1"), "PackedHashSample.RefusingManager, PackedHashSample.Networking",
                     "UsePackedHashTable"),
                 Engine::InvalidDataException);
}
