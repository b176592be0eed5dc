// Engine::UI::Selectable: the base of the widgets a user can act on (Slider, Button). It carries the
// interactable flag; a widget takes input only while its object is active, it is enabled and it is
// interactable. Owned by its entity like any component. Main thread only.
#pragma once

#include "Engine/Objects/Component.h"

namespace Engine::UI {

class Selectable : public Component {
public:
    bool Interactable() const noexcept { return _interactable; }
    void SetInteractable(bool interactable) noexcept { _interactable = interactable; }
    // Active object, enabled component and interactable: the widget takes input.
    bool IsInteractable() const noexcept { return _interactable && IsRunning(); }

protected:
    Selectable() = default;

private:
    bool _interactable = true;
};

}  // namespace Engine::UI
