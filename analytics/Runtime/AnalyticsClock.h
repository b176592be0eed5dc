// The library clock: UTC from an anchor plus a monotonic timer, so changes of the system clock
// between two re-anchorings do not move it. Default time source of clients and send buffers and
// the sending time of batches. Safe to call from any thread (one short lock per read).
#pragma once

#include "Engine/Util/DateTime.h"

namespace RuRoviVevuzivad::Analytics {

class AnalyticsClock final {
public:
    AnalyticsClock() = delete;

    static Engine::DateTime UtcNow();
    // Takes the system's UTC time and the monotonic timestamp anew (every client resume does).
    static void Reanchor();
};

}  // namespace RuRoviVevuzivad::Analytics
