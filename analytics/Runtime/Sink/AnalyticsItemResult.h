// The service's acknowledgement of one event of a batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsItemResult final {
public:
    // Position of the event in the batch, from 0.
    std::int32_t Index = 0;
    std::optional<std::string> EventId;
    // "accepted", "duplicate" or "rejected".
    std::optional<std::string> Status;
    // Reason of a rejection; may be absent otherwise.
    std::optional<std::string> Code;

    friend bool operator==(const AnalyticsItemResult&, const AnalyticsItemResult&) = default;
};

}  // namespace RuRoviVevuzivad::Analytics
