// Engine::UI::Button: a widget that raises OnClick when a user clicks it. Clicks reach it through
// an EventSystem (EventSystem::Click), and only while it is interactable (Selectable). Its caption
// is the Text on the same object. Main thread only.
#pragma once

#include "Engine/UI/Selectable.h"
#include "Engine/Util/Event.h"

namespace Engine::UI {

class Button : public Selectable {
public:
    Button() = default;

    // Handlers run in subscription order. A handler that throws is logged as an exception and the
    // click ends there, as a failing component callback does.
    Event<>& OnClick() noexcept { return _onClick; }

private:
    friend class EventSystem;
    // Raises OnClick when the button takes input; true when it did.
    bool Press();

    Event<> _onClick;
};

}  // namespace Engine::UI
