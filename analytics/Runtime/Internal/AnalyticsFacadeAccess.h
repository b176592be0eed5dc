// The facade's pending values, read by the analytics subsystem when it builds its client and by
// tests; written only by the facade itself.
#pragma once

#include "analytics/Runtime/Analytics.h"

#include <memory>
#include <optional>
#include <string>

namespace RuRoviVevuzivad::Analytics::Internal {

struct AnalyticsFacadeAccess {
    // The facade's own copy of the last configuration given to Initialize; absent before that or
    // after Initialize(null).
    static const std::optional<AnalyticsConfig>& PendingConfig();
    // The last non-null sink given to SetSink; null means the HTTP sink.
    static const std::shared_ptr<IAnalyticsSink>& PendingSink();
    // Absent until Identify or Logout is first called.
    static const std::optional<std::string>& PendingUserId();
    static const std::optional<std::string>& PendingDisplayName();
    static void ResetStatics() { Analytics::ResetStatics(); }
};

}  // namespace RuRoviVevuzivad::Analytics::Internal
