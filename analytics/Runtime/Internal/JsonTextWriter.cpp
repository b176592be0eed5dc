#include "analytics/Runtime/Internal/JsonTextWriter.h"

#include "Engine/Util/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace RuRoviVevuzivad::Analytics::Internal {

namespace {

constexpr char Hex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned cp) {
    const char esc[6] = {'\\', 'u', Hex[(cp >> 12) & 0xF], Hex[(cp >> 8) & 0xF], Hex[(cp >> 4) & 0xF], Hex[cp & 0xF]};
    out.append(esc, 6);
}

// Shapes to_chars' shortest scientific digits into the general form. maxPlainDigits is the
// round-trip digit count of the type (17 for double, 9 for float): up to that many integer
// digits stay plain, so 1E+20 but 10000000000000000.
void AppendGeneral(std::string& out, const char* first, const char* last, int maxPlainDigits) {
    const char* p = first;
    if (p != last && *p == '-') out.push_back(*p++);
    char digits[32];
    int count = 0;
    while (p != last && *p != 'e') {
        if (*p != '.') digits[count++] = *p;
        ++p;
    }
    int exponent = 0;
    if (p != last) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), last, exponent);

    const int digitPos = exponent + 1;  // digits before the decimal point
    const int maxDigits = count > maxPlainDigits ? count : maxPlainDigits;
    if (digitPos > maxDigits || digitPos < -3) {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back('.');
            out.append(digits + 1, static_cast<std::size_t>(count - 1));
        }
        out.push_back('E');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) out.push_back('0');
        char buf[8];
        const auto r = std::to_chars(buf, buf + sizeof buf, magnitude);
        out.append(buf, r.ptr);
        return;
    }
    if (digitPos <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-digitPos), '0');
        out.append(digits, static_cast<std::size_t>(count));
    } else if (digitPos >= count) {
        out.append(digits, static_cast<std::size_t>(count));
        out.append(static_cast<std::size_t>(digitPos - count), '0');
        out.append(".0");
    } else {
        out.append(digits, static_cast<std::size_t>(digitPos));
        out.push_back('.');
        out.append(digits + digitPos, static_cast<std::size_t>(count - digitPos));
    }
}

template <typename T>
void AppendFloating(std::string& out, T value, int maxPlainDigits) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    AppendGeneral(out, buf, r.ptr, maxPlainDigits);
}

bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = i;
        while (run < n && IsPlain(static_cast<unsigned char>(text[run]))) ++run;
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            if (i == n) break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out.append("\\\""); break;
                case '\\': out.append("\\\\"); break;
                case '\b': out.append("\\b"); break;
                case '\t': out.append("\\t"); break;
                case '\n': out.append("\\n"); break;
                case '\f': out.append("\\f"); break;
                case '\r': out.append("\\r"); break;
                default: AppendUnicodeEscape(out, c); break;
            }
            ++i;
            continue;
        }
        std::size_t pos = i;
        char32_t cp = 0;
        if (!Engine::Utf8::NextCodePoint(text, pos, cp)) {
            out.append("\xEF\xBF\xBD");
            ++i;
            continue;
        }
        if (cp == 0x85 || cp == 0x2028 || cp == 0x2029) {
            AppendUnicodeEscape(out, static_cast<unsigned>(cp));
        } else {
            out.append(text.data() + i, pos - i);
        }
        i = pos;
    }
    out.push_back('"');
}

void AppendJsonFloat(std::string& out, float value) { AppendFloating(out, value, 9); }

void AppendJsonDouble(std::string& out, double value) { AppendFloating(out, value, 17); }

void AppendJsonInteger(std::string& out, std::int64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

}  // namespace RuRoviVevuzivad::Analytics::Internal
