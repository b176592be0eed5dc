/*
 * Builds the outcome values that sinks hand to their callbacks and checks an acknowledgement
 * against the batch it answers. The factories cover two cases: a retry carries an error and no
 * results, an acceptance carries results and no error. IsValid looks at the stored results and not
 * at the kind, so a caller that depends on the kind tests it too, as MemoryAnalyticsSink does.
 */
#include "analytics/Runtime/Sink/AnalyticsDelivery.h"

namespace RuRoviVevuzivad::Analytics {

AnalyticsDelivery::AnalyticsDelivery(AnalyticsDeliveryKind kind, std::optional<std::vector<AnalyticsItemResult>> results,
                                     std::optional<std::string> error, double retryAfterSeconds)
    : _kind(kind), _results(std::move(results)), _error(std::move(error)), _retryAfterSeconds(retryAfterSeconds) {}

AnalyticsDelivery AnalyticsDelivery::Retry(std::string error, double after) {
    return AnalyticsDelivery(AnalyticsDeliveryKind::Retry, std::nullopt, std::move(error), after);
}

AnalyticsDelivery AnalyticsDelivery::Accepted(const AnalyticsEventList& events) {
    std::vector<AnalyticsItemResult> items;
    items.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        AnalyticsItemResult item;
        item.Index = static_cast<std::int32_t>(i);
        // A null event leaves the id absent, and IsValid later turns down the whole result for
        // such a batch.
        if (events[i]) item.EventId = events[i]->EventId();
        item.Status = "accepted";
        items.push_back(std::move(item));
    }
    return AnalyticsDelivery(AnalyticsDeliveryKind::Acknowledged, std::move(items), std::nullopt, 0.0);
}

bool AnalyticsDelivery::IsValid(const AnalyticsEventList& batch) const {
    if (!_results) return false;
    const std::size_t n = batch.size();
    if (_results->size() != n) return false;
    // Equal sizes, indexes in range and no repeats together prove that each event is covered: for
    // two events, indexes 0 and 0 fail at the second item.
    std::vector<bool> seen(n, false);
    for (const AnalyticsItemResult& item : *_results) {
        if (item.Index < 0 || static_cast<std::size_t>(item.Index) >= n) return false;
        const auto index = static_cast<std::size_t>(item.Index);
        if (seen[index]) return false;
        seen[index] = true;
        const AnalyticsEventPtr& ev = batch[index];
        if (!ev || item.EventId != ev->EventId()) return false;
        if (item.Status != "accepted" && item.Status != "duplicate" && item.Status != "rejected") return false;
        if (item.Status == "rejected" && (!item.Code || item.Code->empty())) return false;
    }
    return true;
}

}  // namespace RuRoviVevuzivad::Analytics
