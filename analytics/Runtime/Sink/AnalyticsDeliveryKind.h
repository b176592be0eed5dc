// How one batch delivery ended, as every sink reports it to the send buffer.
#pragma once

#include <cstdint>

namespace RuRoviVevuzivad::Analytics {

enum class AnalyticsDeliveryKind : std::int32_t {
    // A valid per-event acknowledgement: the batch leaves the queue.
    Acknowledged = 0,
    // Send again later, after back-off and at least RetryAfterSeconds.
    Retry = 1,
    // The service refuses this client: stop until the sink is replaced.
    Pause = 2,
    // Too large for the service: send fewer events at a time.
    Split = 3,
};

}  // namespace RuRoviVevuzivad::Analytics
