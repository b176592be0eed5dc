// Engine::ProfilerMarker: a named, categorised span for the profiler. Begin/End (or an Auto() scope)
// bracket the measured work; while Profiler::IsEnabled() each span adds one sample (count and total
// time) to the marker, otherwise they do nothing. Make markers once, outside per-frame paths: the
// constructor copies the name. A marker is used from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace Engine {

enum class ProfilerCategory { Scripts };

class ProfilerMarker {
public:
    class AutoScope {
    public:
        explicit AutoScope(ProfilerMarker& marker) noexcept : _marker(&marker) { _marker->Begin(); }
        AutoScope(const AutoScope&) = delete;
        AutoScope& operator=(const AutoScope&) = delete;
        ~AutoScope() { _marker->End(); }

    private:
        ProfilerMarker* _marker;
    };

    explicit ProfilerMarker(std::string name, ProfilerCategory category = ProfilerCategory::Scripts)
        : _name(std::move(name)), _category(category) {}

    const std::string& Name() const noexcept { return _name; }
    ProfilerCategory Category() const noexcept { return _category; }

    void Begin() noexcept;
    void End() noexcept;
    [[nodiscard]] AutoScope Auto() noexcept { return AutoScope(*this); }

    std::int64_t SampleCount() const noexcept { return _sampleCount; }
    std::chrono::nanoseconds TotalTime() const noexcept { return _totalTime; }

private:
    std::string _name;
    ProfilerCategory _category;
    std::chrono::steady_clock::time_point _openedAt{};
    bool _open = false;
    std::int64_t _sampleCount = 0;
    std::chrono::nanoseconds _totalTime{0};
};

}  // namespace Engine
