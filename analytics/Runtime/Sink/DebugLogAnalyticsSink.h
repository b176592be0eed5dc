// Sink that writes each batch body into the engine log and acknowledges every event at once.
#pragma once

#include "analytics/Runtime/Sink/IAnalyticsSink.h"

namespace RuRoviVevuzivad::Analytics {

class DebugLogAnalyticsSink final : public IAnalyticsSink {
public:
    DebugLogAnalyticsSink() = default;
    void Send(const AnalyticsEventList& batch, AnalyticsDeliveryCallback onCompleted) override;
    void Cancel() override {}
};

}  // namespace RuRoviVevuzivad::Analytics
