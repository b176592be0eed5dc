/*
 * Answers sends with a preset or accepting outcome, either at once or when ReleaseHeld is called.
 * Both routes end in Finish, which records accepted events before calling back, so the callback
 * already finds them in Events.
 */
#include "analytics/Runtime/Sink/MemoryAnalyticsSink.h"

namespace RuRoviVevuzivad::Analytics {

void MemoryAnalyticsSink::Send(const AnalyticsEventList& batch, AnalyticsDeliveryCallback onCompleted) {
    ++SendCount;
    if (HoldCallback) {
        _heldBatch = batch;
        _heldCallback = std::move(onCompleted);
        return;
    }
    Finish(batch, onCompleted);
}

void MemoryAnalyticsSink::Cancel() {
    _heldBatch.reset();
    _heldCallback = nullptr;
}

void MemoryAnalyticsSink::ReleaseHeld() {
    if (!_heldBatch) return;
    // The held pair is moved out and cleared first, so a callback that sends again can store a new
    // pair without losing it.
    AnalyticsEventList batch = std::move(*_heldBatch);
    AnalyticsDeliveryCallback callback = std::move(_heldCallback);
    _heldBatch.reset();
    _heldCallback = nullptr;
    Finish(batch, callback);
}

void MemoryAnalyticsSink::Finish(const AnalyticsEventList& batch, const AnalyticsDeliveryCallback& onCompleted) {
    // A copy, so the callback may change NextResult without altering the outcome it is reading.
    const AnalyticsDelivery outcome = NextResult ? *NextResult : AnalyticsDelivery::Accepted(batch);
    if (outcome.Kind() == AnalyticsDeliveryKind::Acknowledged && outcome.IsValid(batch)) {
        for (const AnalyticsItemResult& item : *outcome.Results()) {
            if (item.Status == "accepted") Events.push_back(batch[static_cast<std::size_t>(item.Index)]);
        }
    }
    if (onCompleted) onCompleted(outcome);
}

}  // namespace RuRoviVevuzivad::Analytics
