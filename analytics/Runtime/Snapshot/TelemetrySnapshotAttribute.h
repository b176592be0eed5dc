// The mark that puts a field or property into analytics snapshots (AnalyticsSnapshot), under the
// property key it names. Declared in a class's member list (Engine/Code/MemberList.h), at most
// once per member:
//   m.Field("_hp", &Player::_hp, Engine::Private(), Engine::WithAttribute<TelemetrySnapshotAttribute>("hp"));
// A mark without a key, or with an empty one, is ignored.
#pragma once

#include "Engine/Code/Attribute.h"

#include <optional>
#include <string>

namespace RuRoviVevuzivad::Analytics {

class TelemetrySnapshotAttribute final : public Engine::Attribute {
public:
    static constexpr bool AllowMultiple = false;

    // A null key is an absent one.
    explicit TelemetrySnapshotAttribute(const char* key) : _key(key ? std::optional<std::string>(key) : std::nullopt) {}
    explicit TelemetrySnapshotAttribute(std::string key) : _key(std::move(key)) {}

    const std::optional<std::string>& Key() const noexcept { return _key; }

private:
    std::optional<std::string> _key;
};

}  // namespace RuRoviVevuzivad::Analytics
