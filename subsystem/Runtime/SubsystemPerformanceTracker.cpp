/*
 * Keeps timings per subsystem name in one function-local table and renders them as a text report.
 * Record is the way in: it finds or appends the entry for a name and folds the new timing into its
 * running figures, and it does so only while tracking is enabled. Readers go to the same table,
 * either through GetData, which shares the live entry, or through GetReport, which formats all
 * entries in recording order. Enabling starts from an empty table, whereas disabling keeps the
 * figures readable.
 */
#include "subsystem/Runtime/SubsystemPerformanceTracker.h"

#include "Engine/Log/Log.h"
#include "Engine/Util/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace RuRoviVevuzivad::Subsystem {

namespace {

struct TrackerState {
    // First-recorded order. Entries are shared with GetData's callers, so emptying the table never
    // frees an entry someone still reads.
    std::vector<std::pair<std::string, std::shared_ptr<SubsystemPerformanceTracker::PerformanceData>>> _performanceData;
    bool _isEnabled = false;
};

TrackerState& State() {
    static TrackerState state;
    return state;
}

// Linear search. The returned pointer refers to a slot inside the vector, so it is good only until
// the table grows or is cleared; callers use it at once or copy the shared pointer.
const std::shared_ptr<SubsystemPerformanceTracker::PerformanceData>* Find(const std::string& name) {
    for (const auto& [key, data] : State()._performanceData)
        if (key == name) return &data;
    return nullptr;
}

// Pads to a width counted in UTF-16 code units, as the report's column widths are; longer text is
// written whole.
void AppendPadded(std::string& out, std::string_view text, std::size_t width, bool leftAlign) {
    const std::size_t length = Engine::Utf8::Utf16Length(text);
    // The comparison comes first because the subtraction is unsigned and would wrap for text wider
    // than the column. "Calls" in a width of 8 gets 3 spaces.
    const std::size_t padding = length < width ? width - length : 0;
    if (!leftAlign) out.append(padding, ' ');
    out.append(text);
    if (leftAlign) out.append(padding, ' ');
}

// A row is 40 + 1 + 8 + 4 × 11 = 93 columns wide when every field fits. A longer field pushes the
// rest of its row to the right.
void AppendRow(std::string& out, std::string_view name, std::string_view calls, std::string_view total,
               std::string_view average, std::string_view min, std::string_view max) {
    AppendPadded(out, name, 40, true);
    out += ' ';
    AppendPadded(out, calls, 8, false);
    for (std::string_view field : {total, average, min, max}) {
        out += ' ';
        AppendPadded(out, field, 10, false);
    }
    out += '\n';
}

std::string Fixed2(double value) {
    char buffer[64];
    // Writes at most 63 characters and the terminator. Example: 3.5 becomes "3.50".
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

}  // namespace

void SubsystemPerformanceTracker::Enable() {
    State()._isEnabled = true;
    State()._performanceData.clear();
    Engine::Log::Info("[SubsystemPerformanceTracker] Performance tracking enabled");
}

void SubsystemPerformanceTracker::Disable() {
    State()._isEnabled = false;
    Engine::Log::Info("[SubsystemPerformanceTracker] Performance tracking disabled");
}

void SubsystemPerformanceTracker::Clear() {
    State()._performanceData.clear();
    Engine::Log::Info("[SubsystemPerformanceTracker] Performance data cleared");
}

bool SubsystemPerformanceTracker::IsEnabled() { return State()._isEnabled; }

void SubsystemPerformanceTracker::Record(const std::string& name, std::int64_t milliseconds) {
    TrackerState& state = State();
    if (!state._isEnabled) return;
    const std::shared_ptr<PerformanceData>* found = Find(name);
    // A new entry is allocated on the heap by itself, so this raw pointer stays good even if the
    // append moves the vector's slots.
    PerformanceData* data = found ? found->get()
                                  : state._performanceData.emplace_back(name, std::make_shared<PerformanceData>()).second.get();
    data->TotalMilliseconds += milliseconds;
    data->CallCount += 1;
    // The minimum starts at the largest 64-bit value, so the first timing replaces it. Recording 5
    // and then 3 leaves total 8, count 2, minimum 3, maximum 5 and an average of 4.
    data->MinMilliseconds = std::min(data->MinMilliseconds, milliseconds);
    data->MaxMilliseconds = std::max(data->MaxMilliseconds, milliseconds);
}

std::shared_ptr<SubsystemPerformanceTracker::PerformanceData> SubsystemPerformanceTracker::GetData(
    const std::string& subsystemName) {
    // Works while tracking is disabled too, since the switch guards only Record.
    const std::shared_ptr<PerformanceData>* found = Find(subsystemName);
    return found ? *found : nullptr;
}

std::string SubsystemPerformanceTracker::GetReport() {
    const TrackerState& state = State();
    // Also the answer when tracking is on but nothing has been recorded yet.
    if (state._performanceData.empty()) return "No performance data available. Call Enable() first.";

    std::string report = "=== Subsystem Performance Report ===\n";
    AppendRow(report, "Subsystem", "Calls", "Total(ms)", "Avg(ms)", "Min(ms)", "Max(ms)");
    report.append(100, '-');
    report += '\n';
    for (const auto& [name, data] : state._performanceData)
        AppendRow(report, name, std::to_string(data->CallCount), std::to_string(data->TotalMilliseconds),
                  Fixed2(data->AverageMilliseconds()), std::to_string(data->MinMilliseconds),
                  std::to_string(data->MaxMilliseconds));
    return report;
}

void SubsystemPerformanceTracker::PrintReport() { Engine::Log::Info(GetReport()); }

}  // namespace RuRoviVevuzivad::Subsystem
