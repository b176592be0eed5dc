// Small rules of the game telemetry that deserve their own tests: the platform word, the rounding
// of seconds into milliseconds, the cut of long texts and the boot duration. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Velmo::Internal {

// "android" or "ios" for those stored words in any case; otherwise "web" or "pc".
std::string PlatformWord(std::string_view storedPlatform, bool webPlayer);

// Nearest integer, halves to the even neighbour; clamped to the 32-bit range.
std::int32_t RoundHalfEven(float value) noexcept;
// seconds × 1000 formed in single precision, then rounded as above.
std::int32_t RoundMilliseconds(float seconds) noexcept;

// The first maxUnits UTF-16 code units of text; a character that would be split is left out whole.
std::string TruncateUnits(std::string_view text, std::size_t maxUnits);

// Milliseconds from start to entry, or -1 when the start is unset or after the entry.
std::int32_t BootDurationMs(float startedAt, float enteredAt) noexcept;

}  // namespace Velmo::Internal
