#include "Engine/Util/Utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace Engine::Utf8 {

bool NextCodePoint(std::string_view text, std::size_t& pos, char32_t& cp) noexcept {
    if (pos >= text.size()) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    unsigned char b0 = s[pos];
    if (b0 < 0x80) {
        cp = b0;
        ++pos;
        return true;
    }
    // The lead byte gives the length, its own payload bits and the smallest value that length may
    // encode. For E2 82 AC that is length 3 and value 2; the loop makes it 130, then 8364, which
    // is U+20AC. A stray continuation byte such as 0x80 fits no branch and fails.
    std::size_t len;
    char32_t value;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, value = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, value = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, value = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // Must come before the loop, which would otherwise read past the end of a sequence cut short.
    if (pos + len > n) return false;
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = s[pos + i];
        if ((b & 0xC0) != 0x80) return false;
        value = (value << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. cp and pos are written
    // only after this test, so a failure changes neither.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    cp = value;
    pos += len;
    return true;
}

bool IsWellFormed(std::string_view text) noexcept {
    // The byte ranges of well-formed sequences (what NextCodePoint accepts), checked in place: every
    // log line passes through here, and most are ASCII with a few runs of multi-byte characters.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    std::size_t pos = 0;
    while (pos < n) {
        if (pos + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + pos, 8);
            const std::uint64_t high = word & 0x8080808080808080ull;
            if (high == 0) {
                pos += 8;
                continue;
            }
            // Straight to the first byte that is not ASCII.
            if constexpr (std::endian::native == std::endian::little) pos += static_cast<std::size_t>(std::countr_zero(high)) / 8;
        }
        if (s[pos] < 0x80) {
            ++pos;
            continue;
        }
        // A run of multi-byte characters.
        do {
            const unsigned char b0 = s[pos];
            const std::size_t left = n - pos;
            if (b0 >= 0xE0 && b0 <= 0xEF) {
                if (left < 3 || !continuation(s[pos + 2])) return false;
                const unsigned char b1 = s[pos + 1];
                if (b0 == 0xE0 ? (b1 < 0xA0 || b1 > 0xBF) : b0 == 0xED ? (b1 < 0x80 || b1 > 0x9F) : !continuation(b1))
                    return false;
                pos += 3;
            } else if (b0 >= 0xC2 && b0 <= 0xDF) {
                if (left < 2 || !continuation(s[pos + 1])) return false;
                pos += 2;
            } else if (b0 >= 0xF0 && b0 <= 0xF4) {
                if (left < 4 || !continuation(s[pos + 2]) || !continuation(s[pos + 3])) return false;
                const unsigned char b1 = s[pos + 1];
                if (b0 == 0xF0 ? (b1 < 0x90 || b1 > 0xBF) : b0 == 0xF4 ? (b1 < 0x80 || b1 > 0x8F) : !continuation(b1))
                    return false;
                pos += 4;
            } else {
                return false;
            }
        } while (pos < n && s[pos] >= 0x80);
    }
    return true;
}

std::size_t CodePointCount(std::string_view text) noexcept {
    std::size_t pos = 0, count = 0;
    char32_t cp;
    while (pos < text.size()) {
        // Stepping one byte makes a cut-off E2 82 count as two, while Sanitize turns the same pair
        // into a single U+FFFD.
        if (!NextCodePoint(text, pos, cp)) ++pos;
        ++count;
    }
    return count;
}

std::size_t Utf16Length(std::string_view text) noexcept {
    std::size_t pos = 0, units = 0;
    char32_t cp;
    while (pos < text.size()) {
        if (!NextCodePoint(text, pos, cp)) {
            ++pos;
            ++units;
            continue;
        }
        units += cp > 0xFFFF ? 2 : 1;
    }
    return units;
}

// The range is chosen by size alone, so the caller must pass a valid code point. U+FFFD takes the
// three-byte branch and gives EF BF BD.
void Append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The whole longest valid prefix becomes one U+FFFD, as the usual "maximal subpart" rule of UTF-8
// decoders does.
std::size_t IllFormedLength(std::string_view text, std::size_t pos) noexcept {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    else return 1;
    std::size_t n = 1;
    while (n < len && pos + n < text.size()) {
        unsigned char b = byte(pos + n);
        if (n == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
        ++n;
    }
    return n;
}

std::string Sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    char32_t cp;
    while (pos < text.size()) {
        std::size_t start = pos;
        if (NextCodePoint(text, pos, cp)) {
            out.append(text.substr(start, pos - start));
        } else {
            Append(out, 0xFFFD);
            pos += IllFormedLength(text, pos);
        }
    }
    return out;
}

}  // namespace Engine::Utf8
