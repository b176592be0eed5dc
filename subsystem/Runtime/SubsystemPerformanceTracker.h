// SubsystemPerformanceTracker: a switchable table of timings per subsystem name (total, count,
// minimum, maximum, average, in milliseconds) with a fixed-width text report. Timings enter only
// through the framework-internal Record; the tick pass records nothing, so the table fills only when
// framework code or developers feed it. Names are compared exactly and listed in the order they
// were first recorded. Main thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace RuRoviVevuzivad::Subsystem {

namespace Internal {
struct SubsystemPerformanceTrackerAccess;
}

class SubsystemPerformanceTracker {
public:
    class PerformanceData {
    public:
        std::int64_t TotalMilliseconds = 0;
        std::int32_t CallCount = 0;
        std::int64_t MinMilliseconds = std::numeric_limits<std::int64_t>::max();
        std::int64_t MaxMilliseconds = 0;

        // Total / count in floating point; 0 when nothing was recorded.
        double AverageMilliseconds() const noexcept {
            return CallCount <= 0 ? 0.0 : static_cast<double>(TotalMilliseconds) / CallCount;
        }
    };

    // Switches recording on and empties the table.
    static void Enable();
    // Switches recording off; the table stays.
    static void Disable();
    // Empties the table; the switch stays as it is.
    static void Clear();
    static bool IsEnabled();
    // The live entry of that name (it changes with later recordings), or null. Shared with the
    // caller: an entry held across Clear() or Enable() stays valid and keeps its own name's
    // figures; recordings after that go to a new entry.
    static std::shared_ptr<PerformanceData> GetData(const std::string& subsystemName);
    static std::string GetReport();
    // Logs GetReport() at information level.
    static void PrintReport();

private:
    friend struct Internal::SubsystemPerformanceTrackerAccess;
    static void Record(const std::string& name, std::int64_t milliseconds);
};

}  // namespace RuRoviVevuzivad::Subsystem
