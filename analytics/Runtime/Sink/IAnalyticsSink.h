// Delivery interface of the send buffer. One send at a time: the buffer starts a new send only
// after the previous one completed or was cancelled. Main thread only.
#pragma once

#include "analytics/Runtime/AnalyticsEvent.h"
#include "analytics/Runtime/Sink/AnalyticsDelivery.h"

#include <functional>

namespace RuRoviVevuzivad::Analytics {

using AnalyticsDeliveryCallback = std::function<void(const AnalyticsDelivery&)>;

class IAnalyticsSink {
public:
    virtual ~IAnalyticsSink() = default;

    // Delivers the batch and calls onCompleted (when non-empty) once with the outcome, either
    // before Send returns or later on the main thread. May throw; the buffer treats that as a retry.
    virtual void Send(const AnalyticsEventList& batch, AnalyticsDeliveryCallback onCompleted) = 0;
    // Gives up the send in flight; its callback never comes afterwards.
    virtual void Cancel() = 0;
};

}  // namespace RuRoviVevuzivad::Analytics
