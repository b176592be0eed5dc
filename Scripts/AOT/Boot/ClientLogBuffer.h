// Captures every engine log message, from any thread, as one formatted line: into the client log
// files on Android devices (ClientLogFile) and into a bounded memory ring everywhere else (the
// editor included) or when the files cannot be opened. Installed by a before-first-scene start-up
// hook; messages logged earlier are not captured. CopyRecent is for the game code (a report or
// support screen); safe on any thread.
#pragma once

#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Velmo {

class ClientLogBuffer {
public:
    // The byte limit of one line and of the whole memory ring (UTF-8 bytes).
    static constexpr std::int32_t MaxBytes = 2097152;
    static constexpr std::string_view TruncationMarker = "... earlier logs truncated ...\n";

    // The recent log: the files' tails within MaxBytes in file mode; in memory mode the ring, oldest
    // line first, after TruncationMarker once anything was evicted.
    static std::string CopyRecent();

private:
    struct State;  // the memory ring and the _installed / _useFile flags
    static State& Shared();

    ENGINE_STARTUP_HOOK_DECL(Install);
    static void OnLog(const std::string& condition, const std::string& stackTrace, Engine::LogType type);
};

}  // namespace Velmo
