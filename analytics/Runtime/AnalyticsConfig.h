// Settings record of one analytics client: defaults, field-by-field copy and validation.
// Every holder (facade, subsystem, client, buffer, HTTP sink) keeps its own copy, so a caller may
// change or reuse a record after handing it over. Not synchronised; copy it, do not share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsConfig final {
public:
    std::string Endpoint;
    std::string ProjectId;
    std::string Environment;
    std::string ProjectKey;
    std::string Channel;
    std::int32_t BatchSize = 20;
    std::int32_t MaxBatchBytes = 524288;
    float BatchIntervalSeconds = 15.0f;
    std::int32_t MaxQueueSize = 500;
    std::int32_t MaxQueueBytes = 2097152;
    std::int32_t MaxAgeDays = 7;
    float SaveIntervalSeconds = 1.0f;
    bool Enabled = true;
    bool AutoSessionEvents = true;
    float SessionResumeSeconds = 60.0f;
    float SessionHeartbeatSeconds = 60.0f;
    float QuitFlushSeconds = 2.0f;
    std::string QueueDirectory;
    std::int32_t HttpTimeoutSeconds = 10;

    AnalyticsConfig() = default;

    AnalyticsConfig Copy() const { return *this; }

    // std::nullopt when acceptable, else one code ("invalid_scope", "invalid_channel",
    // "invalid_endpoint_or_key", "invalid_delivery_budget"). customSink: the events do not go to
    // the HTTP sink, so the endpoint and the key are not looked at.
    std::optional<std::string> Validate(bool customSink) const;
};

}  // namespace RuRoviVevuzivad::Analytics
