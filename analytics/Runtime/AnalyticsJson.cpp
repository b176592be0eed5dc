/*
 * Turns events into JSON text, reads stored lists back and judges the server's answer to a batch.
 * Writing is layered: the string-returning methods open a JsonBuffer over a local string, and the
 * list writer calls the event writer, which picks a form for each property by its runtime type.
 * Reading is delegated to the internal reader with MaxDepth as its nesting argument. Nothing here
 * keeps state between calls.
 */
#include "analytics/Runtime/AnalyticsJson.h"

#include "analytics/Runtime/Internal/JsonEventReader.h"
#include "analytics/Runtime/Internal/JsonTextWriter.h"

#include "Engine/Util/Utf8.h"

#include <variant>

namespace RuRoviVevuzivad::Analytics {

namespace {

using Internal::JsonBuffer;

// Keeps absent and empty apart: std::nullopt gives the bare word null, while "" still goes through
// the string writer.
void WriteText(JsonBuffer& out, const std::optional<std::string>& text) {
    if (text) {
        Internal::WriteJsonString(out, *text);
    } else {
        out.Raw("null");
    }
}

// Overload resolution picks the output form. float has its own overload so that it is not widened
// first: 0.1f as a double is 0.10000000149011612. A new alternative in the variant needs its own
// overload, since an implicit conversion could otherwise choose a wrong one, as const char* would
// go to bool.
void WriteValue(JsonBuffer& out, const AnalyticsValue& value) {
    struct Visitor {
        JsonBuffer& out;
        void operator()(std::monostate) const { out.Raw("null"); }
        void operator()(bool v) const { out.Raw(v ? "true" : "false"); }
        void operator()(std::int32_t v) const { Internal::WriteJsonInteger(out, v); }
        void operator()(std::int64_t v) const { Internal::WriteJsonInteger(out, v); }
        void operator()(float v) const { Internal::WriteJsonFloat(out, v); }
        void operator()(double v) const { Internal::WriteJsonDouble(out, v); }
        void operator()(const std::string& v) const { Internal::WriteJsonString(out, v); }
        void operator()(const AnalyticsOtherValue& v) const {
            // The reader's values are well-formed already; one made by hand must not make the
            // output unreadable either.
            if (v.Json.empty())
                out.Raw("null");
            else if (Engine::Utf8::IsWellFormed(v.Json))
                out.Raw(v.Json);
            else
                out.Raw(Engine::Utf8::Sanitize(v.Json));
        }
    };
    std::visit(Visitor{out}, value);
}

// A typical event takes about 600 bytes; sizing for that keeps it to one allocation.
constexpr std::size_t ExpectedEventBytes = 1024;

}  // namespace

// Every member after props brings its own leading comma, so props must come first and must write a
// value in both branches: {} for an empty table, null for an absent one.
void AnalyticsJson::WriteEvent(Internal::JsonBuffer& out, const AnalyticsEvent& ev) {
    out.Raw("{\"props\":");
    if (ev._props) {
        out.Char('{');
        bool first = true;
        for (const auto& [key, value] : *ev._props) {
            if (!first) out.Char(',');
            first = false;
            Internal::WriteJsonString(out, key);
            out.Char(':');
            WriteValue(out, value);
        }
        out.Char('}');
    } else {
        out.Raw("null");
    }
    out.Raw(",\"event_id\":");
    WriteText(out, ev._eventId);
    out.Raw(",\"project_id\":");
    WriteText(out, ev._projectId);
    out.Raw(",\"environment\":");
    WriteText(out, ev._environment);
    out.Raw(",\"name\":");
    WriteText(out, ev._name);
    out.Raw(",\"event_version\":");
    Internal::WriteJsonInteger(out, ev._eventVersion);
    out.Raw(",\"occurred_at\":");
    WriteText(out, ev._time);
    out.Raw(",\"session_id\":");
    WriteText(out, ev._sessionId);
    out.Raw(",\"user_id\":");
    WriteText(out, ev._userId);
    out.Raw(",\"anonymous_id\":");
    WriteText(out, ev._anonymousId);
    out.Raw(",\"app_version\":");
    WriteText(out, ev._appVersion);
    out.Raw(",\"platform\":");
    WriteText(out, ev._platform);
    out.Raw(",\"channel\":");
    WriteText(out, ev._channel);
    out.Raw(",\"sdk_version\":");
    WriteText(out, ev._sdkVersion);
    out.Char('}');
}

void AnalyticsJson::WriteEventList(Internal::JsonBuffer& out, const AnalyticsEventList& events) {
    out.Char('[');
    bool first = true;
    for (const AnalyticsEventPtr& ev : events) {
        // Null entries are skipped before the comma logic, so a list of null, A, B gives [A,B],
        // and a list of nulls alone gives [].
        if (!ev) continue;
        if (!first) out.Char(',');
        first = false;
        WriteEvent(out, *ev);
    }
    out.Char(']');
}

std::string AnalyticsJson::FormatTime(Engine::DateTime utc) { return utc.ToIsoString(); }

void AnalyticsJson::AppendEvent(std::string& out, const AnalyticsEvent& ev) {
    JsonBuffer buffer(out, ExpectedEventBytes);
    WriteEvent(buffer, ev);
}

std::string AnalyticsJson::SerializeEvent(const AnalyticsEvent& ev) {
    std::string out;
    AppendEvent(out, ev);
    return out;
}

std::string AnalyticsJson::SerializeEvents(const AnalyticsEventList& events) {
    std::string out;
    {
        // The inner block ends the buffer's lifetime before out is returned. The 2 covers the
        // brackets.
        JsonBuffer buffer(out, 2 + events.size() * ExpectedEventBytes);
        WriteEventList(buffer, events);
    }
    return out;
}

std::string AnalyticsJson::SerializeBatch(const AnalyticsEventList& events, Engine::DateTime sentAtUtc) {
    std::string out;
    {
        // The 64 allows for the envelope around the events; 20 events ask for 64 + 20 * 1024 =
        // 20544 bytes.
        JsonBuffer buffer(out, 64 + events.size() * ExpectedEventBytes);
        buffer.Raw("{\"sent_at\":\"");
        // Written between literal quotes without escaping, which relies on the ISO time holding no
        // quote or backslash.
        buffer.Raw(FormatTime(sentAtUtc));
        buffer.Raw("\",\"events\":");
        WriteEventList(buffer, events);
        buffer.Char('}');
    }
    return out;
}

AnalyticsEventList AnalyticsJson::DeserializeEvents(std::string_view json) {
    return Internal::ReadEventList(json, MaxDepth);
}

// An answer counts only if it is non-empty, within MaxAckLength, readable, has results and fits
// the batch that was sent; anything else becomes a retry with "invalid_ack".
AnalyticsDelivery AnalyticsJson::ParseAck(std::string_view json, const AnalyticsEventList& batch) {
    auto invalid = [] { return AnalyticsDelivery::Retry("invalid_ack", 0.0); };
    // Length is measured in UTF-16 units, not bytes, so a three-byte character such as the euro
    // sign counts as one. Exactly MaxAckLength still passes.
    if (json.empty() || Engine::Utf8::Utf16Length(json) > MaxAckLength) return invalid();
    std::optional<std::vector<AnalyticsItemResult>> results;
    if (!Internal::TryReadAck(json, MaxDepth, results) || !results) return invalid();
    AnalyticsDelivery outcome(AnalyticsDeliveryKind::Acknowledged, std::move(results), std::nullopt, 0.0);
    return outcome.IsValid(batch) ? outcome : invalid();
}

}  // namespace RuRoviVevuzivad::Analytics
