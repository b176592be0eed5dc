// States of a send buffer; read by the buffer's client and the analytics subsystem's quit flush.
#pragma once

#include <cstdint>

namespace RuRoviVevuzivad::Analytics {

enum class AnalyticsBufferState : std::int32_t {
    // Nothing in flight; a send starts when a trigger holds.
    Idle = 0,
    // One batch is in flight at the sink.
    Sending = 1,
    // The last send failed; waiting out the back-off.
    Backoff = 2,
    // The service refused the client; nothing is sent until the sink is replaced.
    Paused = 3,
    // Final.
    Disposed = 4,
};

}  // namespace RuRoviVevuzivad::Analytics
