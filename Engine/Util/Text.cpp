/*
 * Trims, compares and parses text held as UTF-8. Trimming works on whole code points and knows
 * Unicode white space, while case handling touches ASCII letters only. The number parsers trim
 * first and then require the rest of the text to be consumed, leaving the caller's value untouched
 * on failure. TrimView and the parsers allocate nothing; Trim, TrimStart and TrimEnd return
 * copies.
 */
#include "Engine/Util/Text.h"

#include "Engine/Util/Utf8.h"

#include <charconv>
#include <limits>

namespace Engine::Text {

bool IsWhiteSpace(char32_t cp) noexcept {
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
    switch (cp) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// Length of the white-space code point that starts at pos, or 0.
std::size_t WhiteSpaceAt(std::string_view text, std::size_t pos) noexcept {
    std::size_t next = pos;
    char32_t cp;
    if (!Utf8::NextCodePoint(text, next, cp) || !IsWhiteSpace(cp)) return 0;
    return next - pos;
}

// Start of the white-space code point that ends at end, or end when none ends there.
std::size_t WhiteSpaceEndingAt(std::string_view text, std::size_t end) noexcept {
    // Walks back over at most four bytes, the longest UTF-8 sequence, to find a lead byte. For
    // U+3000 (E3 80 80) it passes two continuation bytes and stops at length 3.
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        std::size_t start = end - len;
        auto lead = static_cast<unsigned char>(text[start]);
        if ((lead & 0xC0) == 0x80) continue;  // continuation byte: look further back
        std::size_t w = WhiteSpaceAt(text, start);
        // The code point must end exactly at end; otherwise stray continuation bytes after a space
        // would be cut off along with it.
        return w == len ? start : end;
    }
    return end;
}

// Bytes of multi-byte UTF-8 sequences lie outside a-z and A-Z, so changing case leaves them
// intact.
char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char AsciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::size_t TrimStartIndex(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t w = WhiteSpaceAt(text, pos);
        if (w == 0) break;
        pos += w;
    }
    return pos;
}

std::size_t TrimEndIndex(std::string_view text, std::size_t begin) noexcept {
    std::size_t end = text.size();
    // begin stops the backward walk, so for blank text, where begin equals the size, TrimView gets
    // an empty range.
    while (end > begin) {
        std::size_t start = WhiteSpaceEndingAt(text, end);
        if (start == end) break;
        end = start;
    }
    return end;
}

template <typename Int>
bool ParseInteger(std::string_view text, Int& value) noexcept {
    std::string_view t = TrimView(text);
    if (t.empty()) return false;
    bool negative = false;
    // Takes one sign at most; a second one fails the digit test in the loop.
    if (t.front() == '+' || t.front() == '-') {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return false;
    // Accumulate as negative so that the minimum value parses without overflow.
    Int result = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        Int digit = c - '0';
        // Tests before multiplying, as signed overflow is undefined. For 32 bits with result
        // -214748364, digit 8 gives the limit -214748364 and passes, reaching -2147483648; digit 9
        // gives -214748363 and is refused.
        if (result < (std::numeric_limits<Int>::min() + digit) / 10) return false;
        result = result * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: "-2147483648" parses as 32 bits, "2147483648"
        // does not.
        if (result == std::numeric_limits<Int>::min()) return false;
        result = -result;
    }
    value = result;
    return true;
}

}  // namespace

// Empty text counts as blank.
bool IsBlank(std::string_view text) noexcept { return TrimStartIndex(text) == text.size(); }

std::string_view TrimView(std::string_view text) noexcept {
    std::size_t begin = TrimStartIndex(text);
    std::size_t end = TrimEndIndex(text, begin);
    return text.substr(begin, end - begin);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }
std::string TrimStart(std::string_view text) { return std::string(text.substr(TrimStartIndex(text))); }
std::string TrimEnd(std::string_view text) { return std::string(text.substr(0, TrimEndIndex(text, 0))); }

std::string ToUpperInvariant(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

std::string ToLowerInvariant(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

std::size_t IndexOfIgnoreCase(std::string_view haystack, std::string_view needle) noexcept {
    // An empty needle is found at the start, even in an empty haystack.
    if (needle.empty()) return 0;
    if (needle.size() > haystack.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
        if (EqualsIgnoreCase(haystack.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) noexcept {
    return IndexOfIgnoreCase(haystack, needle) != std::string_view::npos;
}

bool StartsWith(std::string_view text, std::string_view prefix) noexcept { return text.starts_with(prefix); }
bool EndsWith(std::string_view text, std::string_view suffix) noexcept { return text.ends_with(suffix); }
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool TryParseInt32(std::string_view text, std::int32_t& value) noexcept { return ParseInteger(text, value); }
bool TryParseInt64(std::string_view text, std::int64_t& value) noexcept { return ParseInteger(text, value); }

bool TryParseDouble(std::string_view text, double& value) noexcept {
    std::string_view t = TrimView(text);
    // from_chars does not accept a leading plus sign, so it is removed here.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return false;
    double result = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), result);
    // Refuses values out of range and trailing characters: "1.5x" stops at the x, before the end
    // of the text.
    if (ec != std::errc() || end != t.data() + t.size()) return false;
    value = result;
    return true;
}

}  // namespace Engine::Text
