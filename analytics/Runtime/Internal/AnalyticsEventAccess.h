// Write access to an event's members for the JSON reader, which fills an empty record member by
// member, and for tests that need records no client would create.
#pragma once

#include "analytics/Runtime/AnalyticsEvent.h"

namespace RuRoviVevuzivad::Analytics::Internal {

struct AnalyticsEventAccess {
    static std::optional<std::string>& EventId(AnalyticsEvent& e) { return e._eventId; }
    static std::optional<std::string>& ProjectId(AnalyticsEvent& e) { return e._projectId; }
    static std::optional<std::string>& Environment(AnalyticsEvent& e) { return e._environment; }
    static std::optional<std::string>& Name(AnalyticsEvent& e) { return e._name; }
    static std::int32_t& EventVersion(AnalyticsEvent& e) { return e._eventVersion; }
    static std::optional<std::string>& Time(AnalyticsEvent& e) { return e._time; }
    static std::optional<std::string>& SessionId(AnalyticsEvent& e) { return e._sessionId; }
    static std::optional<std::string>& UserId(AnalyticsEvent& e) { return e._userId; }
    static std::optional<std::string>& AnonymousId(AnalyticsEvent& e) { return e._anonymousId; }
    static std::optional<std::string>& AppVersion(AnalyticsEvent& e) { return e._appVersion; }
    static std::optional<std::string>& Platform(AnalyticsEvent& e) { return e._platform; }
    static std::optional<std::string>& Channel(AnalyticsEvent& e) { return e._channel; }
    static std::optional<std::string>& SDKVersion(AnalyticsEvent& e) { return e._sdkVersion; }
    static std::optional<AnalyticsPropertyTable>& Props(AnalyticsEvent& e) { return e._props; }
};

}  // namespace RuRoviVevuzivad::Analytics::Internal
