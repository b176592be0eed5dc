// The state behind Engine::Time, advanced by the frame loop (Application). Engine-internal.
#pragma once

#include <cstdint>

namespace Engine::Internal {

class FrameClock {
public:
    // Step 1 of a frame: counts the frame and advances scaled and unscaled time.
    static void BeginFrame(double unscaledDeltaSeconds);
    // Frame count, deltas and times back to 0; real time restarts from 0 on either clock.
    static void Reset();
    static void SetManual(bool manual);
    static bool IsManual();
    // Moves the manual real-time clock forward (ignored on the steady clock).
    static void AdvanceManual(double seconds);
    static double Realtime();
    static double ScaledTime();
};

}  // namespace Engine::Internal
