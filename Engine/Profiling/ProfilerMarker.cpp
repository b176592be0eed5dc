#include "Engine/Profiling/ProfilerMarker.h"

#include "Engine/Profiling/Profiler.h"

namespace Engine {

void ProfilerMarker::Begin() noexcept {
    if (!Profiler::IsEnabled()) return;
    _openedAt = std::chrono::steady_clock::now();
    _open = true;
}

void ProfilerMarker::End() noexcept {
    // A span opened while profiling was off (or never opened) adds nothing.
    if (!_open) return;
    _open = false;
    _totalTime += std::chrono::steady_clock::now() - _openedAt;
    ++_sampleCount;
}

}  // namespace Engine
