// Every byte the library writes to the ingest service and into its queue payloads, and the
// readers of stored event lists and acknowledgements. The writer is hand-made and deterministic:
// the same event always gives the same bytes (the buffer sizes events by them). Reentrant; the
// queue store's writer thread may serialise while the main thread does.
#pragma once

#include "analytics/Runtime/AnalyticsEvent.h"
#include "analytics/Runtime/Sink/AnalyticsDelivery.h"

#include "Engine/Util/DateTime.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace RuRoviVevuzivad::Analytics {

namespace Internal {
class JsonBuffer;
}

class AnalyticsJson final {
public:
    AnalyticsJson() = delete;

    // Bytes counted for the batch envelope when a batch is sized; covers the real 49 + n.
    static constexpr int BatchEnvelopeBytes = 64;
    // Deepest nesting the readers accept.
    static constexpr int MaxDepth = 16;
    // Longest acknowledgement text read, in UTF-16 code units.
    static constexpr std::size_t MaxAckLength = 65536;

    // "yyyy-MM-ddTHH:mm:ss.fffZ", always 24 characters.
    static std::string FormatTime(Engine::DateTime utc);

    static std::string SerializeEvent(const AnalyticsEvent& ev);
    static void AppendEvent(std::string& out, const AnalyticsEvent& ev);
    // "[...]" in list order; "[]" when empty.
    static std::string SerializeEvents(const AnalyticsEventList& events);
    static std::string SerializeBatch(const AnalyticsEventList& events, Engine::DateTime sentAtUtc);

    // Reads a list written by SerializeEvents (or JSON null: empty); a null element is a null event. Throws Engine::JsonException
    // on malformed text, trailing text, nesting deeper than MaxDepth or a member of the wrong type.
    static AnalyticsEventList DeserializeEvents(std::string_view json);

    // Outcome of a successful HTTP answer: the acknowledgement when valid for batch, else
    // Retry "invalid_ack" with delay 0. Never throws.
    static AnalyticsDelivery ParseAck(std::string_view json, const AnalyticsEventList& batch);

private:
    static void WriteEvent(Internal::JsonBuffer& out, const AnalyticsEvent& ev);
    static void WriteEventList(Internal::JsonBuffer& out, const AnalyticsEventList& events);
};

}  // namespace RuRoviVevuzivad::Analytics
