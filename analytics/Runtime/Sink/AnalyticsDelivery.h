// The outcome of delivering one batch: its kind, the per-event results of an acknowledgement,
// the delay the service asked for and the error code of a non-acknowledged outcome. A value,
// fixed at construction.
#pragma once

#include "analytics/Runtime/AnalyticsEvent.h"
#include "analytics/Runtime/Sink/AnalyticsDeliveryKind.h"
#include "analytics/Runtime/Sink/AnalyticsItemResult.h"

#include <optional>
#include <string>
#include <vector>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsDelivery final {
public:
    AnalyticsDelivery(AnalyticsDeliveryKind kind, std::optional<std::vector<AnalyticsItemResult>> results,
                      std::optional<std::string> error, double retryAfterSeconds);

    static AnalyticsDelivery Retry(std::string error, double after);
    // Acknowledged, one "accepted" item per event in batch order.
    static AnalyticsDelivery Accepted(const AnalyticsEventList& events);

    // Whether the results acknowledge exactly this batch: every event once, matching ids, known
    // statuses, a code on every rejection.
    bool IsValid(const AnalyticsEventList& batch) const;

    AnalyticsDeliveryKind Kind() const noexcept { return _kind; }
    // Present for Acknowledged, absent otherwise.
    const std::optional<std::vector<AnalyticsItemResult>>& Results() const noexcept { return _results; }
    double RetryAfterSeconds() const noexcept { return _retryAfterSeconds; }
    const std::optional<std::string>& Error() const noexcept { return _error; }

private:
    AnalyticsDeliveryKind _kind;
    std::optional<std::vector<AnalyticsItemResult>> _results;
    std::optional<std::string> _error;
    double _retryAfterSeconds;
};

}  // namespace RuRoviVevuzivad::Analytics
