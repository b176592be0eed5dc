/*
 * Reports the events of a batch as accepted before Send returns, leaving nothing to cancel.
 */
#include "analytics/Runtime/Sink/NullAnalyticsSink.h"

namespace RuRoviVevuzivad::Analytics {

void NullAnalyticsSink::Send(const AnalyticsEventList& batch, AnalyticsDeliveryCallback onCompleted) {
    if (onCompleted) onCompleted(AnalyticsDelivery::Accepted(batch));
}

}  // namespace RuRoviVevuzivad::Analytics
