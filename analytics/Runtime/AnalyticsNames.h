// Event names of the library. The first four are reserved: event validation applies extra rules
// to them; the others are conventions for callers.
#pragma once

namespace RuRoviVevuzivad::Analytics {

class AnalyticsNames final {
public:
    AnalyticsNames() = delete;

    static constexpr const char* SessionStart = "session_start";
    static constexpr const char* SessionEnd = "session_end";
    static constexpr const char* SessionProgress = "session_progress";
    static constexpr const char* UserProfile = "user_profile";
    static constexpr const char* Snapshot = "state_snapshot";
    static constexpr const char* ProgressionStarted = "progression_started";
    static constexpr const char* ProgressionCompleted = "progression_completed";
    static constexpr const char* EconomyFlow = "economy_flow";
    static constexpr const char* PerformanceSample = "performance_sample";
    static constexpr const char* ClientError = "client_error";
};

}  // namespace RuRoviVevuzivad::Analytics
