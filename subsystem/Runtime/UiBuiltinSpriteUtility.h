// UiBuiltinSpriteUtility: one shared plain white sprite for UI panels, built in code so that no
// image asset is needed. The sprite is engine-owned and rebuilt only when the engine has destroyed
// it; callers borrow the pointer. Main thread only.
#pragma once

#include "Engine/UI/Sprite.h"

namespace ZUM::UI {

class UiBuiltinSpriteUtility {
public:
    // A 4x4 opaque white sprite, pivot at its centre, 100 pixels per unit.
    static Engine::Sprite* GetPanelSprite();
};

}  // namespace ZUM::UI
