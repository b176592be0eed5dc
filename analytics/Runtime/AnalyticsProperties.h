// Chainable builder of an event's properties. Each Set checks the key, the value and the 32-key
// limit; a refused set stores nothing and leaves Error() at "invalid_property" for the rest of
// the builder's life (the client then refuses to track with it). Main thread, no locks.
#pragma once

#include "analytics/Runtime/AnalyticsPropertyTable.h"
#include "analytics/Runtime/AnalyticsValue.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsProperties final {
    template <typename T>
    static constexpr bool IsCharacter = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                                        std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
                                        std::is_same_v<T, char32_t>;

public:
    AnalyticsProperties() = default;

    AnalyticsProperties& Set(std::string_view key, std::string value);
    AnalyticsProperties& Set(std::string_view key, std::string_view value);
    // nullptr stores an absent value.
    AnalyticsProperties& Set(std::string_view key, const char* value);
    AnalyticsProperties& Set(std::string_view key, const std::optional<std::string>& value);
    AnalyticsProperties& Set(std::string_view key, std::int32_t value);
    AnalyticsProperties& Set(std::string_view key, std::int64_t value);
    AnalyticsProperties& Set(std::string_view key, float value);
    AnalyticsProperties& Set(std::string_view key, double value);
    AnalyticsProperties& Set(std::string_view key, bool value);

    // Every other integer type: the 32-bit kind when all its values fit, else the 64-bit kind.
    // An unsigned value beyond the 64-bit signed range is refused like any bad value.
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !IsCharacter<T>)
    AnalyticsProperties& Set(std::string_view key, T value) {
        static_assert(sizeof(T) <= sizeof(std::int64_t));
        if constexpr (std::is_signed_v<T> ? sizeof(T) <= sizeof(std::int32_t) : sizeof(T) < sizeof(std::int32_t)) {
            return Set(key, static_cast<std::int32_t>(value));
        } else if constexpr (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t)) {
            return Set(key, static_cast<std::int64_t>(value));
        } else {
            if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max())) return Refuse();
            return Set(key, static_cast<std::int64_t>(value));
        }
    }
    // A character would otherwise be stored as its code: it has to be passed as a text or a number.
    template <typename T>
        requires IsCharacter<T>
    AnalyticsProperties& Set(std::string_view key, T value) = delete;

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
    AnalyticsProperties& Refuse();

    AnalyticsPropertyTable _table;
    std::optional<std::string> _error;
};

}  // namespace RuRoviVevuzivad::Analytics
