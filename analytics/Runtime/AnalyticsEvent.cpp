/*
 * Builds event records from the client's current state and gives read access to their properties.
 * Identity, session and time are copied in as text at creation, so a later change of user or
 * session leaves queued events as they were.
 */
#include "analytics/Runtime/AnalyticsEvent.h"

#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsJson.h"
#include "analytics/Runtime/AnalyticsProperties.h"

#include "Engine/Util/Guid.h"

namespace RuRoviVevuzivad::Analytics {

// The fallback table is one static shared by all events, so the returned reference stays valid
// even for a record without a table.
const AnalyticsPropertyTable& AnalyticsEvent::Props() const noexcept {
    static const AnalyticsPropertyTable empty;
    return _props ? *_props : empty;
}

}  // namespace RuRoviVevuzivad::Analytics

namespace RuRoviVevuzivad::Analytics {

AnalyticsEventPtr AnalyticsEvent::Create(const AnalyticsConfig& config, std::string name, std::int32_t eventVersion,
                                         const AnalyticsProperties* props, std::string_view sessionId,
                                         std::string_view userId, std::string_view anonymousId,
                                         std::string_view appVersion, std::string_view platform,
                                         Engine::DateTime utcNow) {
    // Filled through a non-const pointer and returned as pointer to const, which ends the writable
    // phase.
    auto ev = std::make_shared<AnalyticsEvent>();
    ev->_eventId = Engine::Guid::NewGuid().ToString('D');
    ev->_projectId = config.ProjectId;
    ev->_environment = config.Environment;
    ev->_name = std::move(name);
    ev->_eventVersion = eventVersion;
    ev->_time = AnalyticsJson::FormatTime(utcNow);
    ev->_sessionId = std::string(sessionId);
    ev->_userId = std::string(userId);
    ev->_anonymousId = std::string(anonymousId);
    ev->_appVersion = std::string(appVersion);
    ev->_platform = std::string(platform);
    ev->_channel = config.Channel;
    ev->_sdkVersion = std::string(SdkRuntimeTag) + "/0.2.1";
    // Null props give an empty table, not an absent one, so HasPropertyTable() is true for created
    // events.
    ev->_props = props ? props->ToDictionary() : AnalyticsPropertyTable{};
    return ev;
}

}  // namespace RuRoviVevuzivad::Analytics
