// Engine::Sprite: an engine-owned region of a texture drawn by UI images: rectangle in texture
// pixels, pivot (normalised, 0..1 across the rectangle) and pixels per unit. The sprite borrows its
// texture; destroying the texture leaves Texture() null. Created with Create, destroyed with
// Engine::Destroy / DestroyNow; the pointer is borrowed. Main thread only.
#pragma once

#include "Engine/Objects/Object.h"
#include "Engine/UI/SpriteGeometry.h"
#include "Engine/UI/Texture.h"

namespace Engine {

class Sprite final : public Object {
public:
    // Throws ArgumentNullException for a missing or destroyed texture, ArgumentException for a
    // rectangle outside the texture or empty, and for pixelsPerUnit not above 0.
    static Sprite* Create(Engine::Texture* texture, Rect rect, Vector2 pivot, float pixelsPerUnit = 100.0f);

    Engine::Texture* Texture() const { return _texture.Get(); }
    Engine::Rect Rect() const noexcept { return _rect; }
    Vector2 Pivot() const noexcept { return _pivot; }
    float PixelsPerUnit() const noexcept { return _pixelsPerUnit; }

private:
    Sprite(Engine::Texture* texture, Engine::Rect rect, Vector2 pivot, float pixelsPerUnit);

    ObjectRef<Engine::Texture> _texture;
    Engine::Rect _rect;
    Vector2 _pivot;
    float _pixelsPerUnit;
};

}  // namespace Engine
