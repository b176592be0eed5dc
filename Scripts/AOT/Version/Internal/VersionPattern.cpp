/*
 * Matches the two version texts by moving one cursor from left to right: small readers each
 * consume a number or a separator, and the first that fails ends the match. Both matchers gather
 * into locals and write the caller's outputs only once the whole text has matched, so a failure
 * leaves those outputs as they were.
 */
#include "Scripts/AOT/Version/Internal/VersionPattern.h"

#include <limits>

namespace Velmo::AOT::Internal {

namespace {

// Reads one run of ASCII digits at pos into value; fails on an empty run or a value above INT32_MAX.
bool ReadNumber(std::string_view text, std::size_t& pos, std::int32_t& value) noexcept {
    constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
    std::size_t start = pos;
    std::int64_t v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        v = v * 10 + (text[pos] - '0');
        // Checked after each digit, so the 64-bit v cannot overflow however long the run is:
        // 2147483647 passes, 2147483648 fails at its last digit.
        if (v > max) return false;
        ++pos;
    }
    if (pos == start) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) noexcept {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

bool IsAsciiAlnum(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ReadAppNumbers(std::string_view text, std::size_t& pos, std::int32_t& maj, std::int32_t& min,
                    std::int32_t& pat) noexcept {
    return ReadNumber(text, pos, maj) && Expect(text, pos, '.') && ReadNumber(text, pos, min) &&
           Expect(text, pos, '.') && ReadNumber(text, pos, pat);
}

}  // namespace

bool MatchFullVersion(std::string_view text, FullVersionParts& parts) noexcept {
    FullVersionParts p;
    std::size_t pos = 0;
    if (!ReadAppNumbers(text, pos, p.maj, p.min, p.pat)) return false;
    if (!Expect(text, pos, '.') || !ReadNumber(text, pos, p.res)) return false;
    if (!Expect(text, pos, '.') || !ReadNumber(text, pos, p.code)) return false;
    if (!Expect(text, pos, '_')) return false;
    std::size_t start = pos;
    while (pos < text.size() && IsAsciiAlnum(text[pos])) ++pos;
    // The first test rejects an empty platform, as in "1.4.0.12.7_"; the second rejects leftovers,
    // such as the "-64" in "1.4.0.12.7_win-64".
    if (pos == start || pos != text.size()) return false;
    p.platform = text.substr(start);
    parts = p;
    return true;
}

bool MatchAppVersion(std::string_view text, std::int32_t& maj, std::int32_t& min, std::int32_t& pat) noexcept {
    std::int32_t a = 0, b = 0, c = 0;
    std::size_t pos = 0;
    if (!ReadAppNumbers(text, pos, a, b, c) || pos != text.size()) return false;
    maj = a;
    min = b;
    pat = c;
    return true;
}

}  // namespace Velmo::AOT::Internal
