/*
 * Checks that one cached sprite is handed out until the engine destroys it, and that the next
 * request then builds a live replacement.
 */
#include "subsystem/Runtime/UiBuiltinSpriteUtility.h"

#include "Engine/Core/Application.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ZUM::UI::UiBuiltinSpriteUtility;

TEST(UiBuiltinSpriteUtility, SharesOneWhitePanelSpriteUntilTheEngineDestroysIt) {
    Engine::Sprite* sprite = UiBuiltinSpriteUtility::GetPanelSprite();
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(UiBuiltinSpriteUtility::GetPanelSprite(), sprite);
    EXPECT_EQ(sprite->Rect(), (Engine::Rect{0, 0, 4, 4}));
    EXPECT_EQ(sprite->Pivot(), (Engine::Vector2{0.5f, 0.5f}));
    EXPECT_EQ(sprite->PixelsPerUnit(), 100.0f);

    Engine::Texture* texture = sprite->Texture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Width(), 4);
    EXPECT_EQ(texture->Height(), 4);
    EXPECT_EQ(texture->Format(), Engine::TextureFormat::RGBA32);
    EXPECT_EQ(texture->MipmapCount(), 1);
    EXPECT_FALSE(texture->IsReadable());
    // 4 x 4 pixels at 4 bytes each make 64 bytes, and 255 throughout is opaque white.
    EXPECT_EQ(texture->UploadedData(), std::vector<std::uint8_t>(64, 255));

    Engine::DestroyNow(sprite);
    Engine::Sprite* rebuilt = UiBuiltinSpriteUtility::GetPanelSprite();
    ASSERT_NE(rebuilt, nullptr);
    // Liveness is tested rather than a differing pointer, since a new sprite could reuse the old
    // address.
    EXPECT_TRUE(Engine::IsAlive(rebuilt));
    EXPECT_EQ(UiBuiltinSpriteUtility::GetPanelSprite(), rebuilt);

    // Destroyed at the end of a frame as well.
    Engine::Destroy(rebuilt);
    // Destroy takes effect only when the frame runs, so until then the same sprite is still
    // returned.
    EXPECT_EQ(UiBuiltinSpriteUtility::GetPanelSprite(), rebuilt);
    Engine::Application::RunFrame(0.1f);
    EXPECT_FALSE(Engine::IsAlive(rebuilt));
    EXPECT_TRUE(Engine::IsAlive(UiBuiltinSpriteUtility::GetPanelSprite()));
}

}  // namespace
