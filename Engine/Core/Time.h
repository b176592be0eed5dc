// Engine::Time: the frame clocks, advanced once at the start of every frame by the frame loop
// (Application::RunFrame). A namespace rather than a class so that Time::Time() can exist.
// Main thread only, except RealtimeSinceStartup*, which any thread may read.
#pragma once

#include <cstdint>

namespace Engine::Time {

// Seconds since the previous frame, scaled by TimeScale().
float DeltaTime();
// Seconds since the previous frame, not affected by the time scale.
float UnscaledDeltaTime();
// Sum of the scaled deltas since start-up.
float Time();
// Sum of the unscaled deltas since start-up; the game's time scale does not stop it.
float UnscaledTime();
// Real seconds since start-up: the steady clock, or the manual clock in tests. Never scaled and
// never stopped; may move within a frame on the steady clock.
float RealtimeSinceStartup();
double RealtimeSinceStartupAsDouble();
float TimeScale();  // default 1
// Negative values are refused (treated as 0).
void SetTimeScale(float scale);
// Frames run since start-up; the first frame is 1.
std::int64_t FrameCount();

}  // namespace Engine::Time
