/*
 * Finds the event system in charge and hands clicks to buttons.
 */
#include "Engine/UI/EventSystem.h"

#include "Engine/Objects/Entity.h"
#include "Engine/UI/Button.h"

namespace Engine::UI {

EventSystem* EventSystem::Current() {
    for (EventSystem* system : FindAll<EventSystem>())
        if (system->Enabled()) return system;
    return nullptr;
}

bool EventSystem::Click(Button* button) {
    // The liveness test must precede Press, which reads the button's own state.
    if (!button || !IsAlive(button) || !IsRunning()) return false;
    return button->Press();
}

}  // namespace Engine::UI
