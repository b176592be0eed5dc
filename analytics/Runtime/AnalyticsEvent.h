// The record of one analytics event: created by the client, validated and queued by the send
// buffer, written and read by AnalyticsJson. Immutable once created; shared (std::shared_ptr to
// const) between the send queue and the queue store's background writer, which only reads it.
// Texts are std::optional because the wire tells an absent text (null) from an empty one.
#pragma once

#include "analytics/Runtime/AnalyticsPropertyTable.h"

#include "Engine/Util/DateTime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsConfig;
class AnalyticsProperties;
class AnalyticsEvent;

namespace Internal {
struct AnalyticsEventAccess;
}

using AnalyticsEventPtr = std::shared_ptr<const AnalyticsEvent>;
using AnalyticsEventList = std::vector<AnalyticsEventPtr>;

class AnalyticsEvent final {
public:
    // Client-runtime tag written before "/0.2.1" in every event's sdk_version.
    static constexpr std::string_view SdkRuntimeTag = "cpp";

    // An empty record: every text absent, version 0, an empty property table.
    AnalyticsEvent() = default;

    // A new event stamped with a fresh id and utcNow; absent identity and context texts become
    // empty. Does not validate: the send buffer does when the event is queued. props may be null.
    static AnalyticsEventPtr Create(const AnalyticsConfig& config, std::string name, std::int32_t eventVersion,
                                    const AnalyticsProperties* props, std::string_view sessionId,
                                    std::string_view userId, std::string_view anonymousId,
                                    std::string_view appVersion, std::string_view platform, Engine::DateTime utcNow);

    const std::optional<std::string>& EventId() const noexcept { return _eventId; }
    const std::optional<std::string>& ProjectId() const noexcept { return _projectId; }
    const std::optional<std::string>& Environment() const noexcept { return _environment; }
    const std::optional<std::string>& Name() const noexcept { return _name; }
    std::int32_t EventVersion() const noexcept { return _eventVersion; }
    // occurred_at, in the library's time format for created events.
    const std::optional<std::string>& Time() const noexcept { return _time; }
    const std::optional<std::string>& SessionId() const noexcept { return _sessionId; }
    const std::optional<std::string>& UserId() const noexcept { return _userId; }
    const std::optional<std::string>& AnonymousId() const noexcept { return _anonymousId; }
    const std::optional<std::string>& AppVersion() const noexcept { return _appVersion; }
    const std::optional<std::string>& Platform() const noexcept { return _platform; }
    const std::optional<std::string>& Channel() const noexcept { return _channel; }
    const std::optional<std::string>& SDKVersion() const noexcept { return _sdkVersion; }

    // The property table; an empty view when the event has none.
    const AnalyticsPropertyTable& Props() const noexcept;
    // False only for an event read with "props": null, which is written back as null.
    bool HasPropertyTable() const noexcept { return _props.has_value(); }

private:
    friend class AnalyticsJson;
    friend struct Internal::AnalyticsEventAccess;

    std::optional<std::string> _eventId;
    std::optional<std::string> _projectId;
    std::optional<std::string> _environment;
    std::optional<std::string> _name;
    std::int32_t _eventVersion = 0;
    std::optional<std::string> _time;
    std::optional<std::string> _sessionId;
    std::optional<std::string> _userId;
    std::optional<std::string> _anonymousId;
    std::optional<std::string> _appVersion;
    std::optional<std::string> _platform;
    std::optional<std::string> _channel;
    std::optional<std::string> _sdkVersion;
    std::optional<AnalyticsPropertyTable> _props = AnalyticsPropertyTable{};
};

}  // namespace RuRoviVevuzivad::Analytics
