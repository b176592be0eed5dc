#include "Engine/UI/Button.h"

#include "Engine/Log/Log.h"

#include <exception>

namespace Engine::UI {

bool Button::Press() {
    if (!IsInteractable()) return false;
    try {
        _onClick.Invoke();
    } catch (const std::exception& e) {
        Log::Exception(e);
    } catch (...) {
        Log::Write(LogType::Exception, "Exception: a click handler threw an exception of unknown type");
    }
    return true;
}

}  // namespace Engine::UI
