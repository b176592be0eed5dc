#include "analytics/Runtime/AnalyticsClock.h"

#include "analytics/Runtime/Internal/AnalyticsClockSources.h"

#include <chrono>
#include <mutex>

namespace RuRoviVevuzivad::Analytics {

namespace {

struct ClockState {
    std::mutex Gate;
    // Sources set for tests wait here until the next anchor: a reading never mixes the timer of
    // one source with the anchor of another, which could move the clock backwards.
    std::function<Engine::DateTime()> PendingSystemUtc;
    std::function<std::int64_t()> PendingMonotonicNanoseconds;
    std::function<Engine::DateTime()> SystemUtc;
    std::function<std::int64_t()> MonotonicNanoseconds;
    Engine::DateTime _anchorUtc;
    std::int64_t _anchorTicks = 0;

    Engine::DateTime System() const { return SystemUtc ? SystemUtc() : Engine::DateTime::UtcNow(); }
    std::int64_t Ticks() const {
        if (MonotonicNanoseconds) return MonotonicNanoseconds();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void AnchorLocked() {
        SystemUtc = PendingSystemUtc;
        MonotonicNanoseconds = PendingMonotonicNanoseconds;
        _anchorUtc = System();
        _anchorTicks = Ticks();
    }
};

ClockState& State() {
    static ClockState* state = [] {
        auto* s = new ClockState();  // never destroyed: readers on other threads may outlive statics
        s->AnchorLocked();
        return s;
    }();
    return *state;
}

}  // namespace

Engine::DateTime AnalyticsClock::UtcNow() {
    ClockState& s = State();
    std::lock_guard lock(s.Gate);
    const std::int64_t elapsedNs = s.Ticks() - s._anchorTicks;
    // Rounded to the nearest millisecond; a source that never goes backwards never gives a negative.
    const std::int64_t elapsedMs = (elapsedNs + 500000) / 1000000;
    return s._anchorUtc.AddMilliseconds(elapsedMs);
}

void AnalyticsClock::Reanchor() {
    ClockState& s = State();
    std::lock_guard lock(s.Gate);
    s.AnchorLocked();
}

namespace Internal {

void SetAnalyticsClockSources(std::function<Engine::DateTime()> systemUtc,
                              std::function<std::int64_t()> monotonicNanoseconds) {
    ClockState& s = State();
    std::lock_guard lock(s.Gate);
    s.PendingSystemUtc = std::move(systemUtc);
    s.PendingMonotonicNanoseconds = std::move(monotonicNanoseconds);
}

}  // namespace Internal

}  // namespace RuRoviVevuzivad::Analytics
