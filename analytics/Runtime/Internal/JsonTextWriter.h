// Pieces of the analytics wire form: escaped strings and the shortest round-trip number forms.
// Appends to a caller's buffer so one event is built without temporaries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace RuRoviVevuzivad::Analytics::Internal {

// Quoted JSON string. Quotation mark and backslash escaped; \b \t \n \f \r; other controls and
// U+0085, U+2028, U+2029 as \u00xx/\u20xx; everything else as UTF-8 itself. An ill-formed byte is
// written as U+FFFD so the output always reads back.
void AppendJsonString(std::string& out, std::string_view text);

// Shortest text that reads back as the same value at its own width, in the general form: plain
// digits, or a mantissa with E, a sign and at least two exponent digits; ".0" appended when the
// text has neither a point nor an exponent. Non-finite values are written as null.
void AppendJsonFloat(std::string& out, float value);
void AppendJsonDouble(std::string& out, double value);

void AppendJsonInteger(std::string& out, std::int64_t value);

}  // namespace RuRoviVevuzivad::Analytics::Internal
