// The log's default sink, one per platform (Engine/Platform/<platform>/LogSink.cpp): standard
// error natively, the browser console in the web player. Called from any thread that logs.
#pragma once

#include "Engine/Log/Log.h"

#include <string_view>

namespace Engine::Internal {

void WriteToDefaultSink(LogType type, std::string_view message);

}  // namespace Engine::Internal
