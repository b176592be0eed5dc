/*
 * Checks that texts registered by macro or by call are found under their exact names, and can be
 * replaced and removed.
 */
#include "Engine/Resources/TextResource.h"

#include <gtest/gtest.h>

// Stands at namespace scope, so the text is registered without any test making a call.
ENGINE_TEXT_RESOURCE("TextResourceTest.Greeting", "你好\nworld");
ENGINE_TEXT_RESOURCE("TextResourceTest.Empty", "");

namespace Engine {
namespace {

TEST(TextResource, MacroRegistersTheTextUnderItsExactName) {
    EXPECT_EQ(TextResource::Load("TextResourceTest.Greeting"), std::optional<std::string>("你好\nworld"));
    // An empty text is still a registered resource, unlike a name never registered.
    EXPECT_EQ(TextResource::Load("TextResourceTest.Empty"), std::optional<std::string>(""));
    // Differs from the registered name in letter case only, which is enough to miss it.
    EXPECT_EQ(TextResource::Load("textresourcetest.greeting"), std::nullopt);
    EXPECT_EQ(TextResource::Load("TextResourceTest.Missing"), std::nullopt);
}

TEST(TextResource, LaterRegistrationReplacesAndUnregisterRemoves) {
    std::string text = "first";
    TextResource::Register("TextResourceTest.Mutable", text);
    // Changing the source string must not show through, which proves that the registry keeps its
    // own copy.
    text = "changed after registration";
    EXPECT_EQ(TextResource::Load("TextResourceTest.Mutable"), std::optional<std::string>("first"));

    TextResource::Register("TextResourceTest.Mutable", "second");
    EXPECT_EQ(TextResource::Load("TextResourceTest.Mutable"), std::optional<std::string>("second"));

    EXPECT_TRUE(TextResource::Unregister("TextResourceTest.Mutable"));
    // The result tells whether the name was registered, so a second removal returns false.
    EXPECT_FALSE(TextResource::Unregister("TextResourceTest.Mutable"));
    EXPECT_EQ(TextResource::Load("TextResourceTest.Mutable"), std::nullopt);
}

}  // namespace
}  // namespace Engine
