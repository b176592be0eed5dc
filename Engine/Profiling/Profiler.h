// Engine::Profiler: the switch that makes profiler markers take samples. Off by default, so that
// marker scopes on per-frame paths cost one relaxed load. Any thread.
#pragma once

namespace Engine {

class Profiler {
public:
    static bool IsEnabled() noexcept;
    static void SetEnabled(bool enabled) noexcept;
};

}  // namespace Engine
