/*
 * Keeps two kinds of time in one shared state: frame times, which change only in BeginFrame and
 * Reset, and real time, which is computed on request. The Time functions read that state,
 * narrowing the double sums to float on the way out. Only the real-time fields are atomic, so the
 * frame values belong to the main thread.
 */
#include "Engine/Core/Time.h"

#include "Engine/Core/Internal/FrameClock.h"

#include <atomic>
#include <chrono>

namespace Engine {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct ClockState {
    std::int64_t frameCount = 0;
    float deltaTime = 0.0f;
    float unscaledDeltaTime = 0.0f;
    // Sums are kept in double so long sessions do not lose small frame deltas.
    double time = 0.0;
    double unscaledTime = 0.0;
    float timeScale = 1.0f;
    // Read from any thread (log capture stamps lines with real time).
    std::atomic<bool> manual{false};
    std::atomic<double> manualRealtime{0.0};
    // Origin of steady real time: the first use of this state, or the latest Reset.
    std::atomic<std::int64_t> startTicks{SteadyClock::now().time_since_epoch().count()};
};

ClockState& State() {
    static ClockState state;
    return state;
}

}  // namespace

namespace Internal {

void FrameClock::BeginFrame(double unscaledDeltaSeconds) {
    ClockState& s = State();
    if (unscaledDeltaSeconds < 0.0) unscaledDeltaSeconds = 0.0;
    ++s.frameCount;
    s.unscaledDeltaTime = static_cast<float>(unscaledDeltaSeconds);
    // The scale is sampled here, so a SetTimeScale call during a frame takes effect from the next
    // one. With a delta of 0.1 and a scale of 0.5, DeltaTime is 0.05 and UnscaledDeltaTime 0.1.
    s.deltaTime = static_cast<float>(unscaledDeltaSeconds * s.timeScale);
    s.unscaledTime += unscaledDeltaSeconds;
    s.time += unscaledDeltaSeconds * s.timeScale;
}

// The choice between manual and steady clock survives; both restart from 0.
void FrameClock::Reset() {
    ClockState& s = State();
    s.frameCount = 0;
    s.deltaTime = s.unscaledDeltaTime = 0.0f;
    s.time = s.unscaledTime = 0.0;
    s.timeScale = 1.0f;
    s.manualRealtime = 0.0;
    s.startTicks = SteadyClock::now().time_since_epoch().count();
}

void FrameClock::SetManual(bool manual) { State().manual = manual; }
bool FrameClock::IsManual() { return State().manual; }

void FrameClock::AdvanceManual(double seconds) {
    ClockState& s = State();
    if (s.manual && seconds > 0.0) s.manualRealtime = s.manualRealtime + seconds;
}

double FrameClock::Realtime() {
    const ClockState& s = State();
    if (s.manual) return s.manualRealtime;
    auto elapsed = SteadyClock::duration(SteadyClock::now().time_since_epoch().count() - s.startTicks);
    return std::chrono::duration<double>(elapsed).count();
}

double FrameClock::ScaledTime() { return State().time; }

}  // namespace Internal

namespace Time {

float DeltaTime() { return State().deltaTime; }
float UnscaledDeltaTime() { return State().unscaledDeltaTime; }
float Time() { return static_cast<float>(State().time); }
float UnscaledTime() { return static_cast<float>(State().unscaledTime); }
// Float precision fades in long sessions: from 131072 s, about 36 hours, neighbouring values are
// 1/64 s apart. The double variant avoids this.
float RealtimeSinceStartup() { return static_cast<float>(Internal::FrameClock::Realtime()); }
double RealtimeSinceStartupAsDouble() { return Internal::FrameClock::Realtime(); }
float TimeScale() { return State().timeScale; }
// The comparison also turns NaN into 0, which would otherwise spread into the scaled sum for good.
void SetTimeScale(float scale) { State().timeScale = scale > 0.0f ? scale : 0.0f; }
std::int64_t FrameCount() { return State().frameCount; }

}  // namespace Time

}  // namespace Engine
