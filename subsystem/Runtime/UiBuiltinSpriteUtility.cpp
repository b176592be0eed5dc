/*
 * Builds a small white sprite on the first request and hands out that same one for as long as its
 * reference resolves.
 */
#include "subsystem/Runtime/UiBuiltinSpriteUtility.h"

#include <array>

namespace ZUM::UI {

namespace {
Engine::ObjectRef<Engine::Sprite> panelSprite;  // _panelSprite
}

Engine::Sprite* UiBuiltinSpriteUtility::GetPanelSprite() {
    if (Engine::Sprite* cached = panelSprite.Get()) return cached;

    Engine::Texture* texture = Engine::Texture::Create(4, 4, Engine::TextureFormat::RGBA32);
    // Sixteen colours cover the 4 by 4 texture exactly, one for each pixel.
    std::array<Engine::Color, 16> white;
    white.fill(Engine::Color{1, 1, 1, 1});
    texture->SetPixels(white);
    texture->Apply(false, true);

    panelSprite = Engine::Sprite::Create(texture, Engine::Rect{0, 0, 4, 4}, Engine::Vector2{0.5f, 0.5f}, 100.0f);
    return panelSprite.Get();
}

}  // namespace ZUM::UI
