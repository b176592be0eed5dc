/*
 * Raises OnClick for a press only while the button takes input; a throwing handler still counts as
 * pressed.
 */
#include "Engine/UI/Button.h"

#include "Engine/Log/Internal/LoggedCall.h"

namespace Engine::UI {

bool Button::Press() {
    if (!IsInteractable()) return false;
    Internal::CallLoggingExceptions([this] { _onClick.Invoke(); },
                                    "Exception: a click handler threw an exception of unknown type");
    return true;
}

}  // namespace Engine::UI
