// Production sink: one HTTP POST of the batch body to "<Endpoint>/v1/ingest" through the engine's
// web requests, answered by a per-event acknowledgement. At most one request in flight; a later
// Send or a Cancel aborts it and its callback never comes (a generation counter tells stale
// completions apart). Completion runs on the main thread during the engine's frame.
#pragma once

#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/Sink/IAnalyticsSink.h"

#include "Engine/Util/DateTime.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace RuRoviVevuzivad::Analytics {

namespace Internal {
struct HttpSendState;
}

class HttpAnalyticsSink final : public IAnalyticsSink {
public:
    // Most bytes of an answer read into memory, far above any acknowledgement; a 2xx answer past
    // it is an "invalid_ack" retry without being read whole.
    static constexpr std::uint64_t MaxAnswerBytes = 4 * 1024 * 1024;

    explicit HttpAnalyticsSink(const AnalyticsConfig& config);
    ~HttpAnalyticsSink() override;

    HttpAnalyticsSink(const HttpAnalyticsSink&) = delete;
    HttpAnalyticsSink& operator=(const HttpAnalyticsSink&) = delete;

    // Throws what the engine throws when it refuses to start the request (after releasing it).
    void Send(const AnalyticsEventList& batch, AnalyticsDeliveryCallback onCompleted) override;
    void Cancel() override;
    // Hands the batch to the hosting page as one request the browser completes even while the
    // page goes away: the URL, headers and body of Send, no answer read. The browser refuses such
    // a request whole past KeepaliveBodyBytes, so only the oldest events whose batch fits go. The
    // number of events handed over; 0 when no page took them (every platform but the web player).
    std::size_t SendOnExit(const AnalyticsEventList& batch);
    // How many of the batch's first events make a body within maxBodyBytes (whole events only).
    static std::size_t EventsWithinBody(const AnalyticsEventList& batch, std::size_t maxBodyBytes);
    // The browser's budget for the bodies of requests that outlive their page.
    static constexpr std::size_t KeepaliveBodyBytes = 64 * 1024;

    // Kind for an HTTP status and whether the transfer succeeded.
    static AnalyticsDeliveryKind Classify(std::int64_t code, bool success) noexcept;
    // Seconds from a "Retry-After" value (digits, or a date relative to now), clamped to 0..600.
    static double ParseRetryAfter(std::string_view text, Engine::DateTime now) noexcept;

private:
    void Complete(std::int32_t generation);

    AnalyticsConfig _config;
    std::shared_ptr<Internal::HttpSendState> _request;
    std::int32_t _generation = 0;
};

}  // namespace RuRoviVevuzivad::Analytics
