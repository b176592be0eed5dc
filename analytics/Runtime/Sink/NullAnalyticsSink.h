// Sink that discards every batch and acknowledges every event at once.
#pragma once

#include "analytics/Runtime/Sink/IAnalyticsSink.h"

namespace RuRoviVevuzivad::Analytics {

class NullAnalyticsSink final : public IAnalyticsSink {
public:
    NullAnalyticsSink() = default;
    void Send(const AnalyticsEventList& batch, AnalyticsDeliveryCallback onCompleted) override;
    void Cancel() override {}
};

}  // namespace RuRoviVevuzivad::Analytics
