// Framework-internal entry to the performance tracker's Record.
#pragma once

#include "subsystem/Runtime/SubsystemPerformanceTracker.h"

namespace RuRoviVevuzivad::Subsystem::Internal {

struct SubsystemPerformanceTrackerAccess {
    static void Record(const std::string& name, std::int64_t milliseconds) {
        SubsystemPerformanceTracker::Record(name, milliseconds);
    }
};

}  // namespace RuRoviVevuzivad::Subsystem::Internal
