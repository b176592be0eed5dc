/*
 * Turns JSON text into event lists and acknowledgement results in a single forward pass, without
 * building a document tree. One cursor holds the position and the nesting depth; the event,
 * property and item readers share it by reference, and each must consume exactly the value it was
 * called for, or the next separator check fails. Errors travel as JsonException: the event-list
 * reader lets it out, so one bad event yields no list at all, while the acknowledgement reader
 * turns it into false. Property values with no plain counterpart, such as arrays, objects and
 * numbers out of range, are kept as JSON text.
 */
#include "analytics/Runtime/Internal/JsonEventReader.h"

#include "analytics/Runtime/Internal/AnalyticsEventAccess.h"
#include "analytics/Runtime/Internal/JsonTextWriter.h"

#include "Engine/Util/Exception.h"
#include "Engine/Util/Utf8.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace RuRoviVevuzivad::Analytics::Internal {

namespace {

// Pull reader over one JSON text. Strict JSON grammar; every failure throws JsonException.
class Cursor {
public:
    // Keeps only a view of the text, so the caller's buffer must outlive the cursor and every
    // Number taken from it.
    Cursor(std::string_view text, int maxDepth) : _s(text), _maxDepth(maxDepth) {}

    // The position is a byte offset, not a character count, and is where reading stopped; after a
    // bad escape or control character that is just past the offending byte.
    [[noreturn]] void Fail(const std::string& why) const {
        throw Engine::JsonException(why + " at position " + std::to_string(_pos) + ".");
    }

    void SkipWhiteSpace() noexcept {
        while (_pos < _s.size()) {
            const char c = _s[_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++_pos;
        }
    }

    // Next significant character, or '\0' at the end.
    char Peek() noexcept {
        SkipWhiteSpace();
        return _pos < _s.size() ? _s[_pos] : '\0';
    }

    // Skips white space before the character but not after it, which is why ReadString can call it
    // for the opening quote without losing leading blanks of the text.
    void Expect(char c) {
        if (Peek() != c) Fail(std::string("Expected '") + c + "'");
        ++_pos;
    }

    // Consumes c when it is next.
    bool Accept(char c) noexcept {
        if (Peek() != c) return false;
        ++_pos;
        return true;
    }

    // The first letter decides: a value starting with 'n' must be the whole word null, so "nope"
    // throws instead of returning false.
    bool AcceptNull() {
        if (Peek() != 'n') return false;
        ReadLiteral("null");
        return true;
    }

    // _pos never passes the end of the text, so substr cannot throw, and a word cut short by the
    // end merely compares unequal. Letters glued on, as in "nullx", are left unread here and fail
    // at the next separator or end check.
    void ReadLiteral(std::string_view word) {
        if (_s.substr(_pos, word.size()) != word) Fail("Unexpected character");
        _pos += word.size();
    }

    // Called once per container, after its opening bracket. With a maximum of 3, [{"props":{}}]
    // passes (list 1, event 2, props 3), while an array inside props makes 4 and throws. The limit
    // also bounds the recursion of SkipValue. A throw leaves the depth raised, so a cursor is not
    // used again after a failure.
    void Enter() {
        if (++_depth > _maxDepth) Fail("The reader's maximum depth of " + std::to_string(_maxDepth) + " has been exceeded");
    }
    void Leave() noexcept { --_depth; }

    // After a container's opening: true while another element follows (consumes the comma).
    bool NextElement(char close, bool& first) {
        if (first) {
            first = false;
            if (Accept(close)) return false;
            return true;
        }
        // A comma promises another element, so a closing bracket straight after it is not accepted
        // here; in [1,] the element's reader meets the ']' and fails.
        if (Accept(',')) return true;
        Expect(close);
        return false;
    }

    // Reads the object that comes next; onMember(key) must consume that member's value.
    template <typename OnMember>
    void ReadObject(OnMember&& onMember) {
        Expect('{');
        Enter();
        bool first = true;
        while (NextElement('}', first)) {
            const std::string key = ReadString();
            Expect(':');
            onMember(key);
        }
        Leave();
    }

    // Reads the array that comes next; onElement() must consume one element.
    template <typename OnElement>
    void ReadArray(OnElement&& onElement) {
        Expect('[');
        Enter();
        bool first = true;
        while (NextElement(']', first)) onElement();
        Leave();
    }

    // Returns the decoded text without its quotes. Unescaped bytes are copied unchanged and are
    // not checked for valid UTF-8 at this point.
    std::string ReadString() {
        Expect('"');
        std::string out;
        while (true) {
            const std::size_t start = _pos;
            // Plain runs are appended in one go. The cast to unsigned matters: where char is
            // signed, bytes of 0x80 and above, which make up every non-ASCII UTF-8 character,
            // would be negative and be taken for control characters.
            while (_pos < _s.size() && _s[_pos] != '"' && _s[_pos] != '\\' &&
                   static_cast<unsigned char>(_s[_pos]) >= 0x20) {
                ++_pos;
            }
            out.append(_s.data() + start, _pos - start);
            if (_pos >= _s.size()) Fail("Unterminated string");
            const char c = _s[_pos++];
            if (c == '"') return out;
            if (c != '\\') Fail("Control character in string");
            if (_pos >= _s.size()) Fail("Unterminated string");
            const char e = _s[_pos++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': AppendEscapedCodeUnit(out); break;
                default: Fail("Bad escape in string");
            }
        }
    }

    struct Number {
        // The number as written, sign included; a view into the source text.
        std::string_view Text;
        // Judged by spelling, not value: 5 is integral, 5.0 and 5e0 are not.
        bool Integral = false;
    };

    // Checks the grammar and finds the extent only; conversion is left to the caller, who knows
    // the wanted type. A digit is required after the sign, after the point and in the exponent, so
    // "-", "1." and "1e+" fail.
    Number ReadNumber() {
        SkipWhiteSpace();
        const std::size_t start = _pos;
        if (_pos < _s.size() && _s[_pos] == '-') ++_pos;
        if (_pos >= _s.size() || !IsDigit(_s[_pos])) Fail("Bad number");
        // A leading zero stands alone. Of "012" only "0" is taken, and the digits left over fail
        // at the next separator or end check.
        if (_s[_pos] == '0') {
            ++_pos;
        } else {
            while (_pos < _s.size() && IsDigit(_s[_pos])) ++_pos;
        }
        bool integral = true;
        if (_pos < _s.size() && _s[_pos] == '.') {
            integral = false;
            ++_pos;
            if (_pos >= _s.size() || !IsDigit(_s[_pos])) Fail("Bad number");
            while (_pos < _s.size() && IsDigit(_s[_pos])) ++_pos;
        }
        if (_pos < _s.size() && (_s[_pos] == 'e' || _s[_pos] == 'E')) {
            integral = false;
            ++_pos;
            if (_pos < _s.size() && (_s[_pos] == '+' || _s[_pos] == '-')) ++_pos;
            if (_pos >= _s.size() || !IsDigit(_s[_pos])) Fail("Bad number");
            while (_pos < _s.size() && IsDigit(_s[_pos])) ++_pos;
        }
        return Number{_s.substr(start, _pos - start), integral};
    }

    // Skips one value of any kind, honouring the depth limit. With compact given, appends the
    // value's tokens to it without the white space between them, each text in the writer's own
    // form, so that a raw value holds only well-formed UTF-8, exactly as a text property does.
    void SkipValue(std::string* compact = nullptr) {
        const char c = Peek();
        // Taken after Peek has skipped the white space, so the slice appended for a literal or
        // number begins at its first character.
        const std::size_t start = _pos;
        switch (c) {
            case '{':
            case '[': {
                const char close = c == '{' ? '}' : ']';
                ++_pos;
                Enter();
                if (compact) compact->push_back(c);
                bool first = true;
                // Tells whether a comma is due in the compact copy. The variable first cannot
                // serve, as NextElement has already cleared it when the first element is reached.
                // { "a" : [1, 2] } comes out as {"a":[1,2]}.
                bool more = false;
                while (NextElement(close, first)) {
                    if (compact && more) compact->push_back(',');
                    more = true;
                    if (c == '{') {
                        SkipString(compact);
                        Expect(':');
                        if (compact) compact->push_back(':');
                    }
                    SkipValue(compact);
                }
                Leave();
                if (compact) compact->push_back(close);
                return;
            }
            case '"': SkipString(compact); return;
            case 't': ReadLiteral("true"); break;
            case 'f': ReadLiteral("false"); break;
            case 'n': ReadLiteral("null"); break;
            default: ReadNumber(); break;
        }
        // Reached by literals and numbers only, which are copied exactly as spelled: 1.50 stays
        // 1.50.
        if (compact) compact->append(_s.substr(start, _pos - start));
    }

    std::optional<std::string> ReadOptionalString() {
        if (AcceptNull()) return std::nullopt;
        if (Peek() != '"') Fail("Expected a string or null");
        return ReadString();
    }

    // Null is refused too, unlike in the string members, so an event with "event_version": null
    // makes the whole list fail.
    std::int32_t ReadInt32() {
        if (Peek() == '"' || Peek() == 'n' || Peek() == 't' || Peek() == 'f' || Peek() == '[' || Peek() == '{') {
            Fail("Expected an integer");
        }
        const Number n = ReadNumber();
        std::int32_t value = 0;
        const auto r = std::from_chars(n.Text.data(), n.Text.data() + n.Text.size(), value);
        // All three tests count. For "1e3" from_chars stops at the 'e' with the value 1, which
        // must not pass as the number; 2147483648 is one above the range and gives an error code.
        if (!n.Integral || r.ec != std::errc() || r.ptr != n.Text.data() + n.Text.size()) {
            Fail("Expected a 32-bit integer");
        }
        return value;
    }

    // Without this call, text after a complete value would go unnoticed, since the readers stop at
    // the value's last character.
    void ExpectEnd() {
        SkipWhiteSpace();
        if (_pos != _s.size()) Fail("Additional text found after the JSON value");
    }

private:
    static bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

    void SkipString(std::string* compact) {
        if (Peek() != '"') Fail("Expected a string");
        // The string is decoded even when no copy is wanted, so a bad escape inside an unknown
        // member is still an error.
        const std::string text = ReadString();
        if (compact) {
            JsonBuffer out(*compact, text.size() + 2);
            WriteJsonString(out, text);
        }
    }

    unsigned ReadHex4() {
        // The length is checked once for all four digits, so the loop can index without a test of
        // its own.
        if (_pos + 4 > _s.size()) Fail("Bad unicode escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = _s[_pos++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<unsigned>(h - 'A' + 10);
            else Fail("Bad unicode escape");
        }
        return v;
    }

    // A lone surrogate half is kept as its three-byte form, which is ill-formed UTF-8: the text
    // rule then refuses it, as it refuses any text that is not well-formed Unicode.
    void AppendEscapedCodeUnit(std::string& out) {
        unsigned cu = ReadHex4();
        if (cu >= 0xD800 && cu <= 0xDBFF && _pos + 6 <= _s.size() && _s[_pos] == '\\' && _s[_pos + 1] == 'u') {
            const std::size_t save = _pos;
            _pos += 2;
            const unsigned low = ReadHex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
                Engine::Utf8::Append(out, static_cast<char32_t>(0x10000 + ((cu - 0xD800) << 10) + (low - 0xDC00)));
                return;
            }
            _pos = save;
        }
        if (cu >= 0xD800 && cu <= 0xDFFF) {
            // The UTF-8 three-byte pattern written by hand: 0xD800 becomes ED A0 80.
            out.push_back(static_cast<char>(0xE0 | (cu >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cu >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cu & 0x3F)));
            return;
        }
        Engine::Utf8::Append(out, static_cast<char32_t>(cu));
    }

    std::string_view _s;
    // Next unread byte; at most the length of the text.
    std::size_t _pos = 0;
    // Containers open at the moment.
    int _depth = 0;
    int _maxDepth;
};

// Folds A to Z only and ignores the locale; other bytes must be identical.
bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Index of the member a JSON name maps to: the exact name first, then ignoring case; -1 for none.
template <std::size_t N>
int MatchMember(const std::array<std::string_view, N>& names, std::string_view key) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == key) return static_cast<int>(i);
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (AsciiEqualsIgnoreCase(names[i], key)) return static_cast<int>(i);
    }
    return -1;
}

// The positions are the case numbers in ReadEvent, so a name added or moved here needs the same
// change there.
constexpr std::array<std::string_view, 14> EventMembers = {
    "props",     "event_id",     "project_id",  "environment", "name",     "event_version", "occurred_at",
    "session_id", "user_id",     "anonymous_id", "app_version", "platform", "channel",       "sdk_version"};

// Whether a well-formed JSON number that a double cannot hold lies below the double range rather
// than above it: the decimal order of its leading non-zero digit, plus its exponent, is negative.
bool Underflows(std::string_view number) noexcept {
    const auto digit = [&](std::size_t at) { return at < number.size() && number[at] >= '0' && number[at] <= '9'; };
    std::size_t i = number[0] == '-' ? 1 : 0;
    const std::size_t intStart = i;
    while (digit(i)) ++i;
    const std::size_t intEnd = i;
    std::size_t fracStart = i, fracEnd = i;
    if (i < number.size() && number[i] == '.') {
        fracStart = ++i;
        while (digit(i)) ++i;
        fracEnd = i;
    }
    std::size_t lead = intStart;
    while (lead < intEnd && number[lead] == '0') ++lead;
    // Power of ten of the leading digit: 123.4 has three integer digits and gives 2, so with e400
    // the sum is 402, too large rather than too small.
    std::int64_t order = static_cast<std::int64_t>(intEnd - lead) - 1;
    if (lead == intEnd) {
        lead = fracStart;
        while (lead < fracEnd && number[lead] == '0') ++lead;
        if (lead == fracEnd) return false;  // zero is never out of range
        // For 0.00012 three zeros follow the point, giving -4, as in 1.2e-4; with e-320 the sum is
        // -324, an underflow.
        order = -static_cast<std::int64_t>(lead - fracStart) - 1;
    }
    std::int64_t exponent = 0;
    if (i < number.size()) {  // 'e' or 'E'
        // Steps past the 'e' onto a sign or the first digit; the next line then skips a sign of
        // either kind.
        const bool negative = number[++i] == '-';
        if (!digit(i)) ++i;
        constexpr std::int64_t Saturation = std::int64_t{1} << 40;  // far past any double, far from overflow
        for (; digit(i); ++i) {
            // Once past the limit further digits are dropped. The last step taken leaves at most
            // about 1.1e13, so an exponent of any length cannot overflow 64 bits.
            if (exponent < Saturation) exponent = exponent * 10 + (number[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    return order + exponent < 0;
}

// The kind follows the spelling: 5 becomes a 64-bit integer and 5.0 a double.
AnalyticsValue ReadPropertyValue(Cursor& in) {
    switch (in.Peek()) {
        case 'n': in.ReadLiteral("null"); return AnalyticsValue();
        case 't': in.ReadLiteral("true"); return AnalyticsValue(true);
        case 'f': in.ReadLiteral("false"); return AnalyticsValue(false);
        case '"': return AnalyticsValue(in.ReadString());
        case '[':
        case '{': {
            // Kept in the writer's own form, so that a read list writes back as compactly as it was made.
            AnalyticsOtherValue other;
            in.SkipValue(&other.Json);
            return AnalyticsValue(std::move(other));
        }
        default: break;
    }
    const Cursor::Number n = in.ReadNumber();
    const char* first = n.Text.data();
    const char* last = first + n.Text.size();
    if (n.Integral) {
        std::int64_t value = 0;
        const auto r = std::from_chars(first, last, value);
        if (r.ec == std::errc() && r.ptr == last) return AnalyticsValue(value);
        // 9223372036854775808, one above the largest 64-bit integer, keeps its digits as text
        // instead of being rounded to a double.
        return AnalyticsValue(AnalyticsOtherValue{std::string(n.Text)});  // beyond 64 bits
    }
    double value = 0;
    const auto r = std::from_chars(first, last, value);
    if (r.ec == std::errc() && r.ptr == last) return AnalyticsValue(value);
    // Too small for a double it is the zero it rounds to; too large it is kept as written, and
    // refused by the value rule like any other type.
    if (r.ec == std::errc::result_out_of_range && Underflows(n.Text)) return AnalyticsValue(n.Text[0] == '-' ? -0.0 : 0.0);
    return AnalyticsValue(AnalyticsOtherValue{std::string(n.Text)});
}

// Null gives an absent table, {} a present and empty one.
std::optional<AnalyticsPropertyTable> ReadProps(Cursor& in) {
    if (in.AcceptNull()) return std::nullopt;
    if (in.Peek() != '{') in.Fail("Expected an object or null for \"props\"");
    AnalyticsPropertyTable table;
    in.ReadObject([&](const std::string& key) { table.Set(key, ReadPropertyValue(in)); });
    return table;
}

// Checks the types of members, not their presence: {} yields an event with every member as the
// default constructor left it. When a name occurs twice, also in different case, the later value
// replaces the earlier.
AnalyticsEventPtr ReadEvent(Cursor& in) {
    auto ev = std::make_shared<AnalyticsEvent>();
    AnalyticsEvent& e = *ev;
    using A = AnalyticsEventAccess;
    in.ReadObject([&](const std::string& key) {
        switch (MatchMember(EventMembers, key)) {
            case 0: A::Props(e) = ReadProps(in); break;
            case 1: A::EventId(e) = in.ReadOptionalString(); break;
            case 2: A::ProjectId(e) = in.ReadOptionalString(); break;
            case 3: A::Environment(e) = in.ReadOptionalString(); break;
            case 4: A::Name(e) = in.ReadOptionalString(); break;
            case 5: A::EventVersion(e) = in.ReadInt32(); break;
            case 6: A::Time(e) = in.ReadOptionalString(); break;
            case 7: A::SessionId(e) = in.ReadOptionalString(); break;
            case 8: A::UserId(e) = in.ReadOptionalString(); break;
            case 9: A::AnonymousId(e) = in.ReadOptionalString(); break;
            case 10: A::AppVersion(e) = in.ReadOptionalString(); break;
            case 11: A::Platform(e) = in.ReadOptionalString(); break;
            case 12: A::Channel(e) = in.ReadOptionalString(); break;
            case 13: A::SDKVersion(e) = in.ReadOptionalString(); break;
            default: in.SkipValue(); break;
        }
    });
    return ev;
}

// Positions match the case numbers in ReadItem.
constexpr std::array<std::string_view, 4> ItemMembers = {"index", "event_id", "status", "code"};
constexpr std::array<std::string_view, 1> AckMembers = {"results"};

// False for a null item: the acknowledgement can then never be valid.
bool ReadItem(Cursor& in, AnalyticsItemResult& item) {
    if (in.AcceptNull()) return false;
    in.ReadObject([&](const std::string& key) {
        switch (MatchMember(ItemMembers, key)) {
            case 0: item.Index = in.ReadInt32(); break;
            case 1: item.EventId = in.ReadOptionalString(); break;
            case 2: item.Status = in.ReadOptionalString(); break;
            case 3: item.Code = in.ReadOptionalString(); break;
            default: in.SkipValue(); break;
        }
    });
    return true;
}

}  // namespace

AnalyticsEventList ReadEventList(std::string_view json, int maxDepth) {
    Cursor in(json, maxDepth);
    AnalyticsEventList events;
    // A null document counts as an empty list, yet text after it is still an error.
    if (in.AcceptNull()) {
        in.ExpectEnd();
        return events;
    }
    in.ReadArray([&] {
        // A null element stays in its place as a null event, so that a replay counts it as refused.
        if (in.AcceptNull()) {
            events.push_back(nullptr);
            return;
        }
        if (in.Peek() != '{') in.Fail("Expected an event object");
        events.push_back(ReadEvent(in));
    });
    in.ExpectEnd();
    return events;
}

bool TryReadAck(std::string_view json, int maxDepth, std::optional<std::vector<AnalyticsItemResult>>& results) {
    results.reset();
    try {
        Cursor in(json, maxDepth);
        if (in.AcceptNull()) {
            in.ExpectEnd();
            return true;
        }
        bool allPresent = true;
        in.ReadObject([&](const std::string& key) {
            if (MatchMember(AckMembers, key) != 0) {
                in.SkipValue();
                return;
            }
            // A repeated "results" starts afresh, so the last one decides: a null item in an
            // earlier array no longer makes the answer false.
            allPresent = true;
            if (in.AcceptNull()) {
                results.reset();
                return;
            }
            std::vector<AnalyticsItemResult> items;
            in.ReadArray([&] {
                AnalyticsItemResult item;
                // Reading goes on after a null item, so the cursor ends up behind the array and
                // later syntax errors are still found. The default item is stored in its place,
                // which means results can be filled although the function returns false.
                if (!ReadItem(in, item)) allPresent = false;
                items.push_back(std::move(item));
            });
            results = std::move(items);
        });
        in.ExpectEnd();
        return allPresent;
    } catch (const Engine::JsonException&) {
        // The failure may come after the array was stored, as in {"results":[]} x, so the results
        // are cleared again. Exceptions of other types pass through to the caller.
        results.reset();
        return false;
    }
}

}  // namespace RuRoviVevuzivad::Analytics::Internal
