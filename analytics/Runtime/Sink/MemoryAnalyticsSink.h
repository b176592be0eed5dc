// Programmable sink for tests: counts sends, hands out NextResult (or accepts everything), keeps
// the events of "accepted" items, and can hold a send back until ReleaseHeld().
#pragma once

#include "analytics/Runtime/Sink/IAnalyticsSink.h"

#include <cstdint>
#include <optional>

namespace RuRoviVevuzivad::Analytics {

class MemoryAnalyticsSink final : public IAnalyticsSink {
public:
    MemoryAnalyticsSink() = default;

    // Events of "accepted" items of valid acknowledgements, in item order. Never replaced.
    AnalyticsEventList Events;
    std::int32_t SendCount = 0;
    // Outcome of every send; Accepted(batch) when absent. Not cleared after use.
    std::optional<AnalyticsDelivery> NextResult;
    // When true, Send keeps the batch and callback (replacing kept ones) until ReleaseHeld().
    bool HoldCallback = false;

    void Send(const AnalyticsEventList& batch, AnalyticsDeliveryCallback onCompleted) override;
    // Forgets the kept batch and callback without calling back.
    void Cancel() override;
    void ReleaseHeld();

private:
    void Finish(const AnalyticsEventList& batch, const AnalyticsDeliveryCallback& onCompleted);

    std::optional<AnalyticsEventList> _heldBatch;
    AnalyticsDeliveryCallback _heldCallback;
};

}  // namespace RuRoviVevuzivad::Analytics
