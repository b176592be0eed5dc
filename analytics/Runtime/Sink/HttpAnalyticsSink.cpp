#include "analytics/Runtime/Sink/HttpAnalyticsSink.h"

namespace RuRoviVevuzivad::Analytics {

HttpAnalyticsSink::HttpAnalyticsSink(const AnalyticsConfig& config) : _config(config.Copy()) {}

HttpAnalyticsSink::~HttpAnalyticsSink() { Cancel(); }

void HttpAnalyticsSink::Send(const AnalyticsEventList& batch, AnalyticsDeliveryCallback onCompleted) {
    Cancel();
    ++_generation;
}

void HttpAnalyticsSink::Cancel() { ++_generation; }

void HttpAnalyticsSink::Complete(std::int32_t) {}

AnalyticsDeliveryKind HttpAnalyticsSink::Classify(std::int64_t code, bool success) noexcept {
    if (code >= 200 && code <= 299) return success ? AnalyticsDeliveryKind::Acknowledged : AnalyticsDeliveryKind::Retry;
    if (code == 0 || code == 408 || code == 429 || code >= 500) return AnalyticsDeliveryKind::Retry;
    if (code == 413) return AnalyticsDeliveryKind::Split;
    return AnalyticsDeliveryKind::Pause;
}

double HttpAnalyticsSink::ParseRetryAfter(std::string_view, Engine::DateTime) noexcept { return 0.0; }

}  // namespace RuRoviVevuzivad::Analytics
