// Running a callback whose failure must not escape into the engine's own loop (component
// callbacks, scene listeners, click handlers, routine endings, start-up hooks). Engine sources
// only; any thread, as the log itself.
#pragma once

#include "Engine/Log/Log.h"

#include <exception>
#include <string_view>
#include <utility>

namespace Engine::Internal {

// Runs callback and keeps what it throws: a standard exception is logged with Log::Exception,
// anything else as the exception line unknownLine, which names who threw.
template <class F>
void CallLoggingExceptions(F&& callback, std::string_view unknownLine) {
    try {
        std::forward<F>(callback)();
    } catch (const std::exception& e) {
        Log::Exception(e);
    } catch (...) {
        Log::Write(LogType::Exception, unknownLine);
    }
}

}  // namespace Engine::Internal
