// Pieces of the analytics wire form written into a growing buffer: escaped strings and the
// shortest round-trip number forms. JsonBuffer writes through a raw pointer into a std::string
// it owns the tail of, so an event is built with a handful of allocations at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace RuRoviVevuzivad::Analytics::Internal {

class JsonBuffer {
public:
    // Appends to out from its current end; Finish() trims the spare room.
    explicit JsonBuffer(std::string& out, std::size_t expected = 256) : _out(out), _length(out.size()) {
        _out.resize(_length + expected);
    }
    JsonBuffer(const JsonBuffer&) = delete;
    JsonBuffer& operator=(const JsonBuffer&) = delete;
    ~JsonBuffer() { Finish(); }

    // Room for at least n more bytes; write there, then Commit what was written.
    char* Reserve(std::size_t n) {
        if (_length + n > _out.size()) _out.resize(std::max(_out.size() * 2, _length + n));
        return _out.data() + _length;
    }
    void Commit(std::size_t n) noexcept { _length += n; }

    void Raw(std::string_view text) {
        std::memcpy(Reserve(text.size()), text.data(), text.size());
        _length += text.size();
    }
    void Char(char c) {
        *Reserve(1) = c;
        ++_length;
    }
    void Finish() { _out.resize(_length); }

private:
    std::string& _out;
    std::size_t _length;
};

// Quoted JSON string. Quotation mark and backslash escaped; \b \t \n \f \r; other controls and
// U+0085, U+2028, U+2029 as \u00xx/\u20xx; everything else as UTF-8 itself. Each maximal ill-formed
// subpart (Engine::Utf8::IllFormedLength) is written as one U+FFFD, so the output always reads back.
void WriteJsonString(JsonBuffer& out, std::string_view text);

// Shortest text that reads back as the same value at its own width, in the general form: plain
// digits, or a mantissa with E, a sign and at least two exponent digits; ".0" appended when the
// text has neither a point nor an exponent. Non-finite values are written as null.
void WriteJsonFloat(JsonBuffer& out, float value);
void WriteJsonDouble(JsonBuffer& out, double value);

void WriteJsonInteger(JsonBuffer& out, std::int64_t value);

}  // namespace RuRoviVevuzivad::Analytics::Internal
