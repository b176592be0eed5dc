// Chainable builder of an event's properties. Each Set checks the key, the value and the 32-key
// limit; a refused set stores nothing and leaves Error() at "invalid_property" for the rest of
// the builder's life (the client then refuses to track with it). Main thread, no locks.
#pragma once

#include "analytics/Runtime/AnalyticsPropertyTable.h"
#include "analytics/Runtime/AnalyticsValue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsProperties final {
public:
    AnalyticsProperties() = default;

    AnalyticsProperties& Set(std::string_view key, std::string value);
    // nullptr stores an absent value.
    AnalyticsProperties& Set(std::string_view key, const char* value);
    AnalyticsProperties& Set(std::string_view key, const std::optional<std::string>& value);
    AnalyticsProperties& Set(std::string_view key, std::int32_t value);
    AnalyticsProperties& Set(std::string_view key, std::int64_t value);
    AnalyticsProperties& Set(std::string_view key, float value);
    AnalyticsProperties& Set(std::string_view key, double value);
    AnalyticsProperties& Set(std::string_view key, bool value);

    // Whether the value was stored.
    bool TrySet(std::string_view key, AnalyticsValue value);
    // Exact look-up; the value handed out may be absent (std::monostate).
    bool TryGet(std::string_view key, AnalyticsValue& value) const;

    std::size_t Count() const noexcept { return _table.Count(); }
    // Live view: later sets show through it.
    const AnalyticsPropertyTable& Values() const noexcept { return _table; }
    const std::optional<std::string>& Error() const noexcept { return _error; }

    // A copy of the table, same entries in the same order; what an event takes.
    AnalyticsPropertyTable ToDictionary() const { return _table; }

private:
    AnalyticsProperties& SetValue(std::string_view key, AnalyticsValue value);

    AnalyticsPropertyTable _table;
    std::optional<std::string> _error;
};

}  // namespace RuRoviVevuzivad::Analytics
