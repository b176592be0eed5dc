// Engine::UI::EventSystem: the component that routes user input to the widgets of the loaded
// scenes. A scene needs an active one for its buttons to take clicks; the boot flow destroys the
// boot scene's before it loads the next scene, which brings its own. Main thread only.
#pragma once

#include "Engine/Objects/Component.h"

namespace Engine::UI {

class Button;

class EventSystem : public Component {
public:
    EventSystem() = default;

    // The first event system, in creation order, whose object is active and that is enabled; or null.
    static EventSystem* Current();

    // Delivers a user's click on the button: it raises the button's OnClick when this event system
    // is active and enabled and the button takes input (active, enabled, interactable). Returns
    // whether the click was delivered. A null button gives false.
    bool Click(Button* button);
};

}  // namespace Engine::UI
