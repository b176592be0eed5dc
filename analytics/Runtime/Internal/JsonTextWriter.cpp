/*
 * Writes strings and numbers as JSON text straight into a JsonBuffer. The writers reserve room for
 * their longest possible output, write through the returned pointer and commit the length used, so
 * nothing else may reserve from the buffer in between. Floating values take two steps: to_chars
 * finds the shortest digits in scientific form, then WriteGeneral lays them out as plain or
 * exponent text. Strings are copied in runs of plain ASCII, with a slower path for bytes that need
 * an escape or a UTF-8 check.
 */
#include "analytics/Runtime/Internal/JsonTextWriter.h"

#include "Engine/Util/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace RuRoviVevuzivad::Analytics::Internal {

namespace {

constexpr char Hex[] = "0123456789abcdef";

// Needs room for six characters at p and returns the position after them. Four hex digits reach
// 0xFFFF, which covers the values passed here.
char* UnicodeEscape(char* p, unsigned cp) {
    p[0] = '\\';
    p[1] = 'u';
    p[2] = Hex[(cp >> 12) & 0xF];
    p[3] = Hex[(cp >> 8) & 0xF];
    p[4] = Hex[(cp >> 4) & 0xF];
    p[5] = Hex[cp & 0xF];
    return p + 6;
}

// Shapes to_chars' shortest scientific digits into the general form. maxPlainDigits is the
// round-trip digit count of the type (17 for double, 9 for float): up to that many integer
// digits stay plain, so 1E+20 but 10000000000000000.
void WriteGeneral(JsonBuffer& out, const char* first, const char* last, int maxPlainDigits) {
    const char* p = first;
    // Sign, at most 17 digits, a point, up to 21 padding zeros or "E+308", ".0".
    char* const start = out.Reserve(64);
    char* w = start;
    if (p != last && *p == '-') *w++ = *p++;
    char digits[32];
    int count = 0;
    while (p != last && *p != 'e') {
        if (*p != '.') digits[count++] = *p;
        ++p;
    }
    int exponent = 0;
    // from_chars accepts a minus but no plus sign, so a plus is stepped over first. 1.5e+03 leaves
    // the digits 15 and exponent 3.
    if (p != last) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), last, exponent);

    const int digitPos = exponent + 1;  // digits before the decimal point
    const int maxDigits = std::max(count, maxPlainDigits);
    // With a limit of 17, 1e+16 has digitPos 17 and stays plain, while 1e+17 has 18 and becomes
    // 1E+17. On the small side 1.2e-04 has digitPos -3 and gives 0.00012; 1.2e-05 has -4 and gives
    // 1.2E-05.
    if (digitPos > maxDigits || digitPos < -3) {
        *w++ = digits[0];
        if (count > 1) {
            *w++ = '.';
            w = std::copy(digits + 1, digits + count, w);
        }
        *w++ = 'E';
        *w++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) *w++ = '0';
        w = std::to_chars(w, w + 4, magnitude).ptr;
    } else if (digitPos <= 0) {
        *w++ = '0';
        *w++ = '.';
        w = std::fill_n(w, -digitPos, '0');
        w = std::copy(digits, digits + count, w);
    } else if (digitPos >= count) {
        w = std::copy(digits, digits + count, w);
        // Zeros fill the integer places the digits do not reach: 1.5e+03 has two digits and
        // digitPos 4, so it becomes 1500.0. Zero arrives as 0e+00 and becomes 0.0.
        w = std::fill_n(w, digitPos - count, '0');
        *w++ = '.';
        *w++ = '0';
    } else {
        w = std::copy(digits, digits + digitPos, w);
        *w++ = '.';
        w = std::copy(digits + digitPos, digits + count, w);
    }
    out.Commit(static_cast<std::size_t>(w - start));
}

// T stays float or double down to to_chars, which picks the shortest digits for that width: a
// float 0.1 gives 1e-01, but widened to double first it would give 1.0000000149011612e-01.
// Non-finite values leave early because to_chars would write inf or nan, which JSON has no form
// for.
template <typename T>
void WriteFloating(JsonBuffer& out, T value, int maxPlainDigits) {
    if (!std::isfinite(value)) {
        out.Raw("null");
        return;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    WriteGeneral(out, buf, r.ptr, maxPlainDigits);
}

bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Whether any of eight bytes needs a closer look: a control, '"', '\\' or a non-ASCII byte.
bool AnySpecial(std::uint64_t v) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    auto hasZero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    // Subtracting 0x20 sets the top bit of a byte below it: 0x1F gives 0xFF, 0x20 gives 0x00. A
    // borrow can wrongly mark a byte above a real hit, but never without one, so the answer for
    // the whole word holds.
    const std::uint64_t below20 = (v - 0x2020202020202020ull) & ~v & highs;
    return ((v & highs) | below20 | hasZero(v ^ 0x2222222222222222ull) | hasZero(v ^ 0x5C5C5C5C5C5C5C5Cull)) != 0;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at p (a non-ASCII lead byte), 0 when ill-formed:
// overlong forms, surrogates and values above U+10FFFF are refused.
std::size_t SequenceLength(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && IsContinuation(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2])) return 0;
        // The second byte decides the edge cases: E0 with less than A0 would encode a value under
        // U+0800, ED from A0 up is the surrogates from U+D800, F0 with less than 90 is under
        // U+10000, and F4 from 90 up starts at U+110000.
        if (c == 0xE0 && p[1] < 0xA0) return 0;
        if (c == 0xED && p[1] >= 0xA0) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3])) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;
        if (c == 0xF4 && p[1] >= 0x90) return 0;
        return 4;
    }
    return 0;
}

}  // namespace

void WriteJsonString(JsonBuffer& out, std::string_view text) {
    const std::size_t n = text.size();
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    // Worst case: every byte a six-character escape, plus the quotes.
    char* const start = out.Reserve(n * 6 + 2);
    char* w = start;
    *w++ = '"';
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = i;
        // Takes eight bytes at a time while all are plain; the byte loop after it finds the exact
        // stop inside the failing word, or finishes a tail shorter than eight. memcpy reads the
        // word without needing alignment.
        while (run + 8 <= n) {
            std::uint64_t v;
            std::memcpy(&v, data + run, 8);
            if (AnySpecial(v)) break;
            run += 8;
        }
        while (run < n && IsPlain(data[run])) ++run;
        if (run > i) {
            std::memcpy(w, data + i, run - i);
            w += run - i;
            i = run;
            if (i == n) break;
        }
        const unsigned char c = data[i];
        if (c < 0x80) {
            char e = 0;
            switch (c) {
                case '"': e = '"'; break;
                case '\\': e = '\\'; break;
                case '\b': e = 'b'; break;
                case '\t': e = 't'; break;
                case '\n': e = 'n'; break;
                case '\f': e = 'f'; break;
                case '\r': e = 'r'; break;
                default: break;
            }
            if (e) {
                *w++ = '\\';
                *w++ = e;
            } else {
                w = UnicodeEscape(w, c);
            }
            ++i;
            continue;
        }
        const std::size_t len = SequenceLength(data + i, n - i);
        if (len == 0) {
            // Three bytes for one or more: within the six-per-byte allowance.
            *w++ = '\xEF';
            *w++ = '\xBF';
            *w++ = '\xBD';
            i += Engine::Utf8::IllFormedLength(text, i);
            continue;
        }
        if (len == 2 && c == 0xC2 && data[i + 1] == 0x85) {
            w = UnicodeEscape(w, 0x85);
        } else if (len == 3 && c == 0xE2 && data[i + 1] == 0x80 && (data[i + 2] == 0xA8 || data[i + 2] == 0xA9)) {
            w = UnicodeEscape(w, data[i + 2] == 0xA8 ? 0x2028 : 0x2029);
        } else {
            std::memcpy(w, data + i, len);
            w += len;
        }
        i += len;
    }
    *w++ = '"';
    out.Commit(static_cast<std::size_t>(w - start));
}

void WriteJsonFloat(JsonBuffer& out, float value) { WriteFloating(out, value, 9); }

void WriteJsonDouble(JsonBuffer& out, double value) { WriteFloating(out, value, 17); }

void WriteJsonInteger(JsonBuffer& out, std::int64_t value) {
    // The longest value, -9223372036854775808, is exactly 20 characters, so to_chars cannot run
    // out of room.
    char* const start = out.Reserve(20);
    out.Commit(static_cast<std::size_t>(std::to_chars(start, start + 20, value).ptr - start));
}

}  // namespace RuRoviVevuzivad::Analytics::Internal
