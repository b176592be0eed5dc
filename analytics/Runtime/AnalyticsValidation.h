// The library's acceptance rules: name, key and scope patterns, the text and value rules and the
// event validation with its refusal codes. Pure functions, usable from any thread; a refusal is a
// code, never an exception. Used by the config, the property builder, the client and the buffer.
#pragma once

#include "analytics/Runtime/AnalyticsValue.h"

#include "Engine/Util/DateTime.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsConfig;
class AnalyticsEvent;

class AnalyticsValidation final {
public:
    AnalyticsValidation() = delete;

    // Byte limit of a text property value.
    static constexpr int MaxStringBytes = 2048;

    // Whole-text matches of [a-z][a-z0-9_.]{0,63}, [a-z][a-z0-9_]{0,63} and [a-z][a-z0-9_-]{0,63}.
    static bool IsEventName(std::string_view value) noexcept;
    static bool IsPropKey(std::string_view value) noexcept;
    static bool IsScope(std::string_view value) noexcept;
    // Empty passes; otherwise IsScope.
    static bool IsChannel(std::string_view value) noexcept;

    // Absent passes; no U+0000 or U+FFFD, well-formed UTF-8, at most maxBytes bytes.
    static bool IsText(std::string_view value, int maxBytes) noexcept;
    static bool IsText(const std::string& value, int maxBytes) noexcept { return IsText(std::string_view(value), maxBytes); }
    static bool IsText(const char* value, int maxBytes) noexcept { return !value || IsText(std::string_view(value), maxBytes); }
    static bool IsText(const std::optional<std::string>& value, int maxBytes) noexcept;
    static bool IsPropString(std::string_view value) noexcept { return IsText(value, MaxStringBytes); }
    static bool IsScalar(const AnalyticsValue& value) noexcept;

    // std::nullopt when the event may be queued, else the first failing rule's code. ev may be
    // null ("invalid_event"); now is the caller's current UTC time.
    static std::optional<std::string> Validate(const AnalyticsEvent* ev, const AnalyticsConfig& config,
                                               Engine::DateTime now);

private:
    static std::size_t UnicodeLength(std::string_view s) noexcept;
};

}  // namespace RuRoviVevuzivad::Analytics
