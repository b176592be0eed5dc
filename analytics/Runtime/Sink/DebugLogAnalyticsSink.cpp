/*
 * Writes the serialized batch to the engine log and then reports its events as accepted before
 * Send returns, so nothing stays in flight for Cancel to stop.
 */
#include "analytics/Runtime/Sink/DebugLogAnalyticsSink.h"

#include "analytics/Runtime/AnalyticsClock.h"
#include "analytics/Runtime/AnalyticsJson.h"

#include "Engine/Log/Log.h"

namespace RuRoviVevuzivad::Analytics {

void DebugLogAnalyticsSink::Send(const AnalyticsEventList& batch, AnalyticsDeliveryCallback onCompleted) {
    Engine::Log::Info("[Analytics] " + AnalyticsJson::SerializeBatch(batch, AnalyticsClock::UtcNow()));
    if (onCompleted) onCompleted(AnalyticsDelivery::Accepted(batch));
}

}  // namespace RuRoviVevuzivad::Analytics
