// UTC instants with millisecond precision, the shell's wire time format and the date parsers that
// readers of outside text need (ISO 8601 with or without zone, HTTP dates).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace Engine {

class DateTime {
public:
    constexpr DateTime() = default;

    static DateTime UtcNow() noexcept;
    static constexpr DateTime FromUnixMilliseconds(std::int64_t ms) noexcept { return DateTime(ms); }
    // Fields in UTC; false when out of range (month 1-12, day within the month, 24-hour clock).
    static bool TryFromParts(int year, int month, int day, int hour, int minute, int second, int millisecond,
                             DateTime& out) noexcept;

    constexpr std::int64_t UnixMilliseconds() const noexcept { return _ms; }
    constexpr DateTime AddMilliseconds(std::int64_t ms) const noexcept { return DateTime(_ms + ms); }

    // "yyyy-MM-dd'T'HH:mm:ss.fff'Z'"
    std::string ToIsoString() const;

    // "2024-05-01", "2024-05-01T10:20", "…T10:20:30", "…T10:20:30.1234567", each optionally followed by
    // "Z" or an offset "+hh:mm" / "-hhmm" / "+hh"; 'T' may also be a single space. Without a zone the
    // time is taken as UTC. Fractions beyond milliseconds are truncated.
    static bool TryParseIso8601(std::string_view text, DateTime& out) noexcept;
    // IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 and asctime forms.
    static bool TryParseHttpDate(std::string_view text, DateTime& out) noexcept;

    friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

private:
    constexpr explicit DateTime(std::int64_t ms) noexcept : _ms(ms) {}
    std::int64_t _ms = 0;
};

}  // namespace Engine
