// Replaceable time sources behind AnalyticsClock, so tests can move the "system clock" and the
// monotonic timer. Production uses the system clock and std::chrono::steady_clock.
#pragma once

#include "Engine/Util/DateTime.h"

#include <cstdint>
#include <functional>

namespace RuRoviVevuzivad::Analytics::Internal {

// Empty functions restore the defaults. Takes effect at the next Reanchor().
void SetAnalyticsClockSources(std::function<Engine::DateTime()> systemUtc,
                              std::function<std::int64_t()> monotonicNanoseconds);

}  // namespace RuRoviVevuzivad::Analytics::Internal
