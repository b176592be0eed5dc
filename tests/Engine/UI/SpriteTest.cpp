/*
 * Checks textures and the sprites cut from them: pixel upload and release, argument checks and
 * object lifetime. A sprite refers to its texture without keeping it alive, so the two can be
 * destroyed separately.
 */
#include "Engine/UI/Sprite.h"

#include "Engine/UI/Texture.h"
#include "Engine/Util/Exception.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Engine::Color;
using Engine::Texture;

TEST(Texture, UploadThenReleaseMakesItUnreadable) {
    Texture* texture = Texture::Create(2, 1);
    const std::vector<Color> pixels = {{1, 0, 0, 1}, {0, 0.5f, 1, 0}};
    texture->SetPixels(pixels);
    EXPECT_EQ(texture->GetPixel(0, 0), (Color{1, 0, 0, 1}));
    // SetPixels changes only the readable copy; nothing counts as uploaded until Apply.
    EXPECT_TRUE(texture->UploadedData().empty());

    texture->Apply(false, true);
    // Each pixel becomes four bytes in the order red, green, blue, alpha. 0.5 scales to 127.5 and
    // rounds up to 128.
    EXPECT_EQ(texture->UploadedData(), (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 128, 255, 0}));
    EXPECT_FALSE(texture->IsReadable());
    // Once the readable copy is given up, reading and writing both throw instead of working on
    // stale pixels.
    EXPECT_THROW(texture->GetPixel(0, 0), Engine::InvalidOperationException);
    EXPECT_THROW(texture->SetPixels(pixels), Engine::InvalidOperationException);
}

TEST(Texture, RejectsBadSizes) {
    EXPECT_THROW(Texture::Create(0, 4), Engine::ArgumentOutOfRangeException);
    Texture* texture = Texture::Create(2, 2);
    // A 2 by 2 texture needs four colors, so three must be refused.
    const std::vector<Color> three(3);
    EXPECT_THROW(texture->SetPixels(three), Engine::ArgumentException);
}

TEST(Sprite, KeepsItsGeometryAndIsDestroyedByTheEngine) {
    Texture* texture = Texture::Create(4, 4);
    Engine::Sprite* sprite = Engine::Sprite::Create(texture, {0, 0, 4, 4}, {0.5f, 0.5f}, 100);
    EXPECT_EQ(sprite->Texture(), texture);
    EXPECT_EQ(sprite->Rect(), (Engine::Rect{0, 0, 4, 4}));
    EXPECT_EQ(sprite->Pivot(), (Engine::Vector2{0.5f, 0.5f}));
    EXPECT_EQ(sprite->PixelsPerUnit(), 100.0f);

    Engine::DestroyNow(texture);
    EXPECT_FALSE(Engine::IsAlive(texture));
    EXPECT_TRUE(Engine::IsAlive(sprite));
    // The sprite outlives its texture and reports null rather than a dangling pointer.
    EXPECT_EQ(sprite->Texture(), nullptr);
    Engine::DestroyNow(sprite);
    EXPECT_FALSE(Engine::IsAlive(sprite));
}

TEST(Sprite, RejectsBadArguments) {
    Texture* texture = Texture::Create(4, 4);
    struct Case {
        const char* what;
        Engine::Rect rect;
        float pixelsPerUnit;
    };
    // The first rectangle starts at 2 and is 4 wide, so it ends at 6 in a texture of 4. The second
    // has no width, and the third fits but has a zero scale.
    const Case cases[] = {{"outside", {2, 2, 4, 4}, 100}, {"empty", {0, 0, 0, 4}, 100}, {"ppu", {0, 0, 4, 4}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(Engine::Sprite::Create(texture, c.rect, {0.5f, 0.5f}, c.pixelsPerUnit), Engine::ArgumentException);
    }
    EXPECT_THROW(Engine::Sprite::Create(nullptr, {0, 0, 1, 1}, {}, 100), Engine::ArgumentNullException);
}

}  // namespace
