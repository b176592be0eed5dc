/*
 * Checks a texture region and turns it into an engine-owned sprite, so a bad argument throws
 * before anything is allocated.
 */
#include "Engine/UI/Sprite.h"

#include "Engine/Objects/Internal/ObjectAccess.h"
#include "Engine/Util/Exception.h"

#include <memory>

namespace Engine {

Sprite* Sprite::Create(Engine::Texture* texture, Engine::Rect rect, Vector2 pivot, float pixelsPerUnit) {
    if (!IsAlive(texture)) throw ArgumentNullException("texture");
    // Written as a negated test so that a NaN size is refused too. Touching the edge is allowed: x
    // 32 with width 32 fits a texture 64 wide.
    if (!(rect.width > 0 && rect.height > 0) || rect.x < 0 || rect.y < 0 ||
        rect.x + rect.width > static_cast<float>(texture->Width()) ||
        rect.y + rect.height > static_cast<float>(texture->Height()))
        throw ArgumentException("Could not create sprite: the rectangle lies outside the texture.", "rect");
    if (!(pixelsPerUnit > 0)) throw ArgumentException("Pixels per unit must be above 0.", "pixelsPerUnit");
    // The unique_ptr owns the sprite until AddAsset takes it over.
    std::unique_ptr<Object> sprite(new Sprite(texture, rect, pivot, pixelsPerUnit));
    return static_cast<Sprite*>(Internal::ObjectAccess::AddAsset(std::move(sprite)));
}

Sprite::Sprite(Engine::Texture* texture, Engine::Rect rect, Vector2 pivot, float pixelsPerUnit)
    : Object("Sprite"), _texture(texture), _rect(rect), _pivot(pivot), _pixelsPerUnit(pixelsPerUnit) {}

}  // namespace Engine
