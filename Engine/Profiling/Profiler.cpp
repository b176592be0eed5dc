/*
 * Holds one process-wide atomic flag; relaxed ordering is enough because the flag publishes no
 * other data.
 */
#include "Engine/Profiling/Profiler.h"

#include <atomic>

namespace Engine {

namespace {
std::atomic<bool> enabledFlag{false};
}

bool Profiler::IsEnabled() noexcept { return enabledFlag.load(std::memory_order_relaxed); }
void Profiler::SetEnabled(bool enabled) noexcept { enabledFlag.store(enabled, std::memory_order_relaxed); }

}  // namespace Engine
