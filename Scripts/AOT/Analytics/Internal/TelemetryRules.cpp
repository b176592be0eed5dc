/*
 * Turns raw telemetry values into bounded, predictable ones without keeping any state.
 * BootDurationMs goes through RoundMilliseconds and that through RoundHalfEven, so the three share
 * one tie and range handling.
 */
#include "Scripts/AOT/Analytics/Internal/TelemetryRules.h"

#include "Engine/Util/Text.h"
#include "Engine/Util/Utf8.h"

#include <cmath>
#include <limits>

namespace Velmo::Internal {

std::string PlatformWord(std::string_view storedPlatform, bool webPlayer) {
    if (Engine::Text::EqualsIgnoreCase(storedPlatform, "android")) return "android";
    if (Engine::Text::EqualsIgnoreCase(storedPlatform, "ios")) return "ios";
    return webPlayer ? "web" : "pc";
}

std::int32_t RoundHalfEven(float value) noexcept {
    // NaN would fail both limit checks below and reach the cast, so it is answered first. Ties:
    // 2.5 gives 2, 3.5 gives 4.
    if (std::isnan(value)) return 0;
    // nearbyint rounds in the default mode, which is to nearest with ties to even.
    const double rounded = std::nearbyint(static_cast<double>(value));
    // Limits are applied before the cast, because converting an out-of-range double to an integer
    // is undefined.
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

std::int32_t RoundMilliseconds(float seconds) noexcept {
    const float product = seconds * 1000.0f;
    return RoundHalfEven(product);
}

std::string TruncateUnits(std::string_view text, std::size_t maxUnits) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        char32_t cp = 0;
        std::size_t width = 1;
        if (Engine::Utf8::NextCodePoint(text, next, cp)) {
            width = cp > 0xFFFF ? 2 : 1;
        } else {
            next = pos + 1;  // an ill-formed byte counts as one unit
        }
        // With maxUnits 3, two letters and an emoji stop after the letters: 2 + 2 exceeds 3.
        if (units + width > maxUnits) break;
        units += width;
        pos = next;
    }
    return std::string(text.substr(0, pos));
}

std::int32_t BootDurationMs(float startedAt, float enteredAt) noexcept {
    if (startedAt < 0 || startedAt > enteredAt) return -1;
    const float elapsed = enteredAt - startedAt;
    return RoundMilliseconds(elapsed);
}

}  // namespace Velmo::Internal
