#include "analytics/Runtime/AnalyticsJson.h"

#include "analytics/Runtime/Internal/JsonEventReader.h"
#include "analytics/Runtime/Internal/JsonTextWriter.h"

#include "Engine/Util/Utf8.h"

#include <variant>

namespace RuRoviVevuzivad::Analytics {

namespace {

using Internal::AppendJsonDouble;
using Internal::AppendJsonFloat;
using Internal::AppendJsonInteger;
using Internal::AppendJsonString;

void AppendText(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        AppendJsonString(out, *text);
    } else {
        out.append("null");
    }
}

void AppendValue(std::string& out, const AnalyticsValue& value) {
    struct Visitor {
        std::string& out;
        void operator()(std::monostate) const { out.append("null"); }
        void operator()(bool v) const { out.append(v ? "true" : "false"); }
        void operator()(std::int32_t v) const { AppendJsonInteger(out, v); }
        void operator()(std::int64_t v) const { AppendJsonInteger(out, v); }
        void operator()(float v) const { AppendJsonFloat(out, v); }
        void operator()(double v) const { AppendJsonDouble(out, v); }
        void operator()(const std::string& v) const { AppendJsonString(out, v); }
        void operator()(const AnalyticsOtherValue& v) const { out.append(v.Json.empty() ? "null" : v.Json); }
    };
    std::visit(Visitor{out}, value);
}

void AppendEventList(std::string& out, const AnalyticsEventList& events) {
    out.push_back('[');
    bool first = true;
    for (const AnalyticsEventPtr& ev : events) {
        if (!ev) continue;
        if (!first) out.push_back(',');
        first = false;
        AnalyticsJson::AppendEvent(out, *ev);
    }
    out.push_back(']');
}

}  // namespace

std::string AnalyticsJson::FormatTime(Engine::DateTime utc) { return utc.ToIsoString(); }

void AnalyticsJson::AppendEvent(std::string& out, const AnalyticsEvent& ev) {
    out.append("{\"props\":");
    if (ev._props) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, value] : *ev._props) {
            if (!first) out.push_back(',');
            first = false;
            AppendJsonString(out, key);
            out.push_back(':');
            AppendValue(out, value);
        }
        out.push_back('}');
    } else {
        out.append("null");
    }
    out.append(",\"event_id\":");
    AppendText(out, ev._eventId);
    out.append(",\"project_id\":");
    AppendText(out, ev._projectId);
    out.append(",\"environment\":");
    AppendText(out, ev._environment);
    out.append(",\"name\":");
    AppendText(out, ev._name);
    out.append(",\"event_version\":");
    AppendJsonInteger(out, ev._eventVersion);
    out.append(",\"occurred_at\":");
    AppendText(out, ev._time);
    out.append(",\"session_id\":");
    AppendText(out, ev._sessionId);
    out.append(",\"user_id\":");
    AppendText(out, ev._userId);
    out.append(",\"anonymous_id\":");
    AppendText(out, ev._anonymousId);
    out.append(",\"app_version\":");
    AppendText(out, ev._appVersion);
    out.append(",\"platform\":");
    AppendText(out, ev._platform);
    out.append(",\"channel\":");
    AppendText(out, ev._channel);
    out.append(",\"sdk_version\":");
    AppendText(out, ev._sdkVersion);
    out.push_back('}');
}

std::string AnalyticsJson::SerializeEvent(const AnalyticsEvent& ev) {
    std::string out;
    out.reserve(512);
    AppendEvent(out, ev);
    return out;
}

std::string AnalyticsJson::SerializeEvents(const AnalyticsEventList& events) {
    std::string out;
    out.reserve(2 + events.size() * 512);
    AppendEventList(out, events);
    return out;
}

std::string AnalyticsJson::SerializeBatch(const AnalyticsEventList& events, Engine::DateTime sentAtUtc) {
    std::string out;
    out.reserve(64 + events.size() * 512);
    out.append("{\"sent_at\":\"");
    out.append(FormatTime(sentAtUtc));
    out.append("\",\"events\":");
    AppendEventList(out, events);
    out.push_back('}');
    return out;
}

AnalyticsEventList AnalyticsJson::DeserializeEvents(std::string_view json) {
    return Internal::ReadEventList(json, MaxDepth);
}

AnalyticsDelivery AnalyticsJson::ParseAck(std::string_view json, const AnalyticsEventList& batch) {
    auto invalid = [] { return AnalyticsDelivery::Retry("invalid_ack", 0.0); };
    if (json.empty() || Engine::Utf8::Utf16Length(json) > MaxAckLength) return invalid();
    std::optional<std::vector<AnalyticsItemResult>> results;
    if (!Internal::TryReadAck(json, MaxDepth, results) || !results) return invalid();
    AnalyticsDelivery outcome(AnalyticsDeliveryKind::Acknowledged, std::move(results), std::nullopt, 0.0);
    return outcome.IsValid(batch) ? outcome : invalid();
}

}  // namespace RuRoviVevuzivad::Analytics
