/*
 * Checks a settings record group by group and answers with the code of the first group that fails,
 * so a record with several mistakes shows them one at a time. Nothing is corrected or clamped.
 */
#include "analytics/Runtime/AnalyticsConfig.h"

#include "analytics/Runtime/AnalyticsValidation.h"
#include "analytics/Runtime/Internal/AbsoluteHttpUri.h"

#include "Engine/Util/Text.h"

#include <cmath>

namespace RuRoviVevuzivad::Analytics {

namespace {

bool InRange(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }

// NaN compares false with everything, so it fails every bound; the isfinite check covers the
// settings whose upper bound is open.
bool InRange(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }
bool AtLeast(float v, float lo) { return std::isfinite(v) && v >= lo; }

}  // namespace

std::optional<std::string> AnalyticsConfig::Validate(bool customSink) const {
    if (!AnalyticsValidation::IsScope(ProjectId) || !AnalyticsValidation::IsScope(Environment)) {
        return "invalid_scope";
    }
    if (!AnalyticsValidation::IsChannel(Channel)) return "invalid_channel";
    // A custom sink short-circuits both checks, so endpoint and key may then be blank.
    if (!customSink && (!Internal::IsAbsoluteHttpUri(Endpoint) || Engine::Text::IsBlank(ProjectKey))) {
        return "invalid_endpoint_or_key";
    }
    // Bounds are inclusive, and one bad value fails the whole group without telling which.
    // MaxQueueSize has a floor but no ceiling here. The heartbeat accepts 0 as off or 10 to 3600:
    // 5 is refused, 10 passes.
    const bool budgetOk = InRange(BatchSize, 1, 100) && InRange(MaxBatchBytes, 1024, 524288) &&
                          AtLeast(BatchIntervalSeconds, 0.1f) && MaxQueueSize >= 1 &&
                          InRange(MaxQueueBytes, 16384, 67108864) && InRange(MaxAgeDays, 1, 7) &&
                          AtLeast(SaveIntervalSeconds, 0.1f) && InRange(SessionResumeSeconds, 0.0f, 3600.0f) &&
                          (SessionHeartbeatSeconds == 0.0f || InRange(SessionHeartbeatSeconds, 10.0f, 3600.0f)) &&
                          InRange(QuitFlushSeconds, 0.0f, 10.0f) && InRange(HttpTimeoutSeconds, 1, 120);
    if (!budgetOk) return "invalid_delivery_budget";
    return std::nullopt;
}

}  // namespace RuRoviVevuzivad::Analytics
