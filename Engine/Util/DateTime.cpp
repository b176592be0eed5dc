/*
 * Converts between calendar fields, text and a signed count of milliseconds since 1970-01-01 UTC.
 * Two integer day-number functions carry the date part each way. The parsers move one position
 * through the trimmed text with small helpers that return false at the first mismatch, then hand
 * the collected fields to TryFromParts, which checks their ranges. A caller's out is written only
 * when the whole parse succeeds.
 */
#include "Engine/Util/DateTime.h"

#include "Engine/Util/Text.h"

#include <chrono>
#include <cstdio>

namespace Engine {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Hinnant's civil-from-days inverse).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // Counts years from March, so January and February belong to the year before and a leap day is
    // the last day of its year.
    y -= m <= 2;
    // Integer division truncates toward zero; the shift by 399 makes it round down for negative
    // years, which keeps yoe within 0-399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months become March = 0 to February = 11, and (153 * month + 2) / 5 is the number of days
    // before that month: April is 1, giving 155 / 5 = 31. The unsigned addition of -3 wraps around
    // to the right result.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the distance from 0000-03-01 to
    // 1970-01-01. For 1970-01-01: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters only on the era's
    // final day: doe 146096 gives 145999 / 365 = 399, where it would otherwise reach 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of DaysFromCivil: day 31 gives 157 / 153 = 1, April, and the next
    // line makes it the 1st.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the previous March-based year, so they move on to the
    // next calendar year.
    y += m <= 2;
}

bool IsLeap(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) noexcept {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The table index needs m within 1-12; TryFromParts tests the month before it calls this.
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Reads exactly n ASCII digits.
bool Digits(std::string_view s, std::size_t& pos, std::size_t n, int& value) noexcept {
    // On failure both pos and value keep their old contents.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    pos += n;
    return true;
}

bool Expect(std::string_view s, std::size_t& pos, char c) noexcept {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

int MonthFromName(std::string_view name) noexcept {
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (Text::EqualsIgnoreCase(name, months[i])) return i + 1;
    // Zero stands for an unknown name; month numbers start at 1.
    return 0;
}

bool Time(std::string_view s, std::size_t& pos, int& h, int& mi, int& sec) noexcept {
    return Digits(s, pos, 2, h) && Expect(s, pos, ':') && Digits(s, pos, 2, mi) && Expect(s, pos, ':') &&
           Digits(s, pos, 2, sec);
}

}  // namespace

DateTime DateTime::UtcNow() noexcept {
    using namespace std::chrono;
    return DateTime(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

bool DateTime::TryFromParts(int year, int month, int day, int hour, int minute, int second, int millisecond,
                            DateTime& out) noexcept {
    // The order matters: DaysInMonth is reached only once the month is known to be valid. Second
    // 60 is refused, so a leap second does not parse.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // days is 64 bits wide, which makes the large products 64-bit too; 32-bit arithmetic would
    // overflow.
    out = DateTime(((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + millisecond);
    return true;
}

std::string DateTime::ToIsoString() const {
    std::int64_t ms = _ms % 86400000;
    std::int64_t days = _ms / 86400000;
    // Division truncates toward zero, so an instant before 1970 borrows a day: -1 becomes 86399999
    // ms on day -1, which prints as 1969-12-31T23:59:59.999Z.
    if (ms < 0) {
        ms += 86400000;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    // FromUnixMilliseconds and AddMilliseconds check no range, so the year may not fit the four
    // places of the template below; snprintf lets it widen.
    if (y < 0 || y > 9999) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d,
                      static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                      static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
        return buf;
    }
    // Written digit by digit: this runs for every analytics event.
    std::string out = "0000-00-00T00:00:00.000Z";
    // Fills a field from its right end, so short values keep leading zeros: put(20, 7, 3) writes
    // "007". The offsets must match the template string.
    auto put = [&out](std::size_t at, std::int64_t value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10) out[at + static_cast<std::size_t>(i)] = char('0' + value % 10);
    };
    put(0, y, 4);
    put(5, m, 2);
    put(8, d, 2);
    put(11, ms / 3600000, 2);
    put(14, ms / 60000 % 60, 2);
    put(17, ms / 1000 % 60, 2);
    put(20, ms % 1000, 3);
    return out;
}

bool DateTime::TryParseIso8601(std::string_view text, DateTime& out) noexcept {
    std::string_view s = Text::TrimView(text);
    std::size_t pos = 0;
    // The time fields start at zero, so a bare date means midnight and missing seconds mean :00.
    int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
    if (!Digits(s, pos, 4, y) || !Expect(s, pos, '-') || !Digits(s, pos, 2, mo) || !Expect(s, pos, '-') ||
        !Digits(s, pos, 2, d))
        return false;
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
        ++pos;
        if (!Digits(s, pos, 2, h) || !Expect(s, pos, ':') || !Digits(s, pos, 2, mi)) return false;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!Digits(s, pos, 2, sec)) return false;
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                std::size_t start = pos;
                // The weight goes 100, 10, 1 and then 0, so later digits add nothing: ".5" gives
                // 500 and ".1234567" gives 123.
                int scale = 100;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    ms += (s[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
                if (pos == start) return false;
            }
        }
    }
    std::int64_t offsetMinutes = 0;
    if (pos < s.size()) {
        char z = s[pos];
        if (z == 'Z' || z == 'z') {
            ++pos;
        } else if (z == '+' || z == '-') {
            ++pos;
            int oh = 0, om = 0;
            if (!Digits(s, pos, 2, oh)) return false;
            if (pos < s.size() && s[pos] == ':') ++pos;
            if (pos < s.size() && !Digits(s, pos, 2, om)) return false;
            if (oh > 14 || om > 59) return false;
            offsetMinutes = (z == '+' ? 1 : -1) * (oh * 60 + om);
        } else {
            return false;
        }
    }
    if (pos != s.size()) return false;
    DateTime local;
    if (!TryFromParts(y, mo, d, h, mi, sec, ms, local)) return false;
    // A positive offset means local time is ahead of UTC, so it is subtracted: 10:00+05:30 has an
    // offset of 330 minutes and becomes 04:30Z.
    out = local.AddMilliseconds(-offsetMinutes * 60000);
    return true;
}

bool DateTime::TryParseHttpDate(std::string_view text, DateTime& out) noexcept {
    std::string_view s = Text::TrimView(text);
    std::size_t comma = s.find(',');
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    std::size_t pos;
    // Only the asctime form has no comma. With one, a three-letter weekday selects IMF-fixdate and
    // any other length selects RFC 850.
    if (comma != std::string_view::npos) {
        pos = comma + 1;
        if (!Expect(s, pos, ' ')) return false;
        if (comma == 3) {
            // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
            if (!Digits(s, pos, 2, d) || !Expect(s, pos, ' ') || pos + 3 > s.size()) return false;
            mo = MonthFromName(s.substr(pos, 3));
            pos += 3;
            if (!Expect(s, pos, ' ') || !Digits(s, pos, 4, y) || !Expect(s, pos, ' ')) return false;
        } else {
            // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
            if (!Digits(s, pos, 2, d) || !Expect(s, pos, '-') || pos + 3 > s.size()) return false;
            mo = MonthFromName(s.substr(pos, 3));
            pos += 3;
            if (!Expect(s, pos, '-') || !Digits(s, pos, 2, y) || !Expect(s, pos, ' ')) return false;
            // Two-digit years pivot at 70: 94 is 1994, 70 is 1970 and 69 is 2069.
            y += y < 70 ? 2000 : 1900;
        }
        if (!Time(s, pos, h, mi, sec) || s.substr(pos) != " GMT") return false;
    } else {
        // asctime: "Sun Nov  6 08:49:37 1994"
        if (s.size() != 24 || s[3] != ' ' || s[7] != ' ') return false;
        mo = MonthFromName(s.substr(4, 3));
        pos = 8;
        // A one-digit day is padded with a space, so reading starts at 9 for one digit, otherwise
        // at 8 for two; both end at position 10.
        std::size_t dayPos = s[8] == ' ' ? 9 : 8;
        pos = dayPos;
        if (!Digits(s, pos, 10 - dayPos, d) || !Expect(s, pos, ' ') || !Time(s, pos, h, mi, sec) ||
            !Expect(s, pos, ' ') || !Digits(s, pos, 4, y))
            return false;
    }
    if (mo == 0) return false;
    return TryFromParts(y, mo, d, h, mi, sec, 0, out);
}

}  // namespace Engine
