/*
 * Decides whether names, texts, values and whole events meet the library's rules. The small
 * predicates share MatchesName and IsText; the property builder uses two of them when a value is
 * set, and Validate applies them again to a finished event. Validate runs from general to special:
 * required members, scope, time, identity, context, properties, then the rules for reserved names.
 * It returns the code of the first rule broken, or nothing, so the order decides which code an
 * event with several faults gets.
 */
#include "analytics/Runtime/AnalyticsValidation.h"

#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsEvent.h"

#include "Engine/Util/Text.h"
#include "Engine/Util/Utf8.h"

#include <cmath>

namespace RuRoviVevuzivad::Analytics {

namespace {

constexpr std::int64_t MillisecondsPerDay = 86400000;
constexpr std::int64_t MaxFutureMilliseconds = 5 * 60 * 1000;
// Equals seven times MillisecondsPerDay.
constexpr std::int64_t MaxActiveDurationMs = 604800000;
constexpr std::size_t MaxNameLength = 64;

// Plain ASCII ranges, independent of the locale. As names hold nothing else, their length in bytes
// is also their length in characters.
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One lower-case letter, then at most 63 of [a-z0-9_] plus the one extra character.
bool MatchesName(std::string_view value, char extra) noexcept {
    if (value.empty() || value.size() > MaxNameLength || !IsLower(value[0])) return false;
    for (std::size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        if (!IsLower(c) && !IsDigit(c) && c != '_' && c != extra) return false;
    }
    return true;
}

bool IsSessionEvent(std::string_view name) {
    return name == "session_start" || name == "session_end" || name == "session_progress";
}

bool IsEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

// Parsed instants stop at the millisecond and cut the rest; pastMillisecond tells whether the text
// held a non-zero fraction beyond it, so that a time just past the future bound is not taken for it.
bool ParseTime(std::string_view text, Engine::DateTime& out, bool& pastMillisecond) {
    pastMillisecond = false;
    if (Engine::DateTime::TryParseIso8601(text, out)) {
        // "yyyy-MM-ddTHH:mm:ss" has 19 characters; a fraction follows them.
        const std::string_view s = Engine::Text::TrimView(text);
        // Index 19 is the separator and 20 to 22 are the milliseconds, so digits from 23 on are
        // what the parser cut. A fraction of .1230004 sets the flag by its 4 at index 26; .1230000
        // does not. The indices hold only for the trimmed text.
        if (s.size() > 20 && (s[19] == '.' || s[19] == ',')) {
            for (std::size_t i = 20; i < s.size() && IsDigit(s[i]); ++i) {
                if (i >= 23 && s[i] != '0') pastMillisecond = true;
            }
        }
        return true;
    }
    // An HTTP date has whole seconds, so the flag stays false.
    return Engine::DateTime::TryParseHttpDate(text, out);
}

}  // namespace

// The extra character is what sets the kinds apart: "a.b" is an event name and "a-b" a scope, but
// neither is a property key. IsPropKey passes '_', which is allowed anyway, so it adds none.
bool AnalyticsValidation::IsEventName(std::string_view value) noexcept { return MatchesName(value, '.'); }
bool AnalyticsValidation::IsPropKey(std::string_view value) noexcept { return MatchesName(value, '_'); }
bool AnalyticsValidation::IsScope(std::string_view value) noexcept { return MatchesName(value, '-'); }
bool AnalyticsValidation::IsChannel(std::string_view value) noexcept { return value.empty() || IsScope(value); }

bool AnalyticsValidation::IsText(std::string_view value, int maxBytes) noexcept {
    // U+FFFD is refused because it is what a lossy decoder leaves behind: the text was damaged.
    if (value.find('\0') != std::string_view::npos) return false;
    if (value.find("\xEF\xBF\xBD") != std::string_view::npos) return false;
    if (!Engine::Utf8::IsWellFormed(value)) return false;
    // The limit is in bytes: 64 two-byte letters fill 128. The sign is tested first because a
    // negative limit cast to size_t would become huge and let everything through.
    return maxBytes >= 0 && value.size() <= static_cast<std::size_t>(maxBytes);
}

bool AnalyticsValidation::IsText(const std::optional<std::string>& value, int maxBytes) noexcept {
    return !value || IsText(std::string_view(*value), maxBytes);
}

// JSON has no form for infinity or NaN, so those are refused, as is a value kept as raw JSON.
// Absent values pass.
bool AnalyticsValidation::IsScalar(const AnalyticsValue& value) noexcept {
    struct Visitor {
        bool operator()(std::monostate) const { return true; }
        bool operator()(bool) const { return true; }
        bool operator()(std::int32_t) const { return true; }
        bool operator()(std::int64_t) const { return true; }
        bool operator()(float v) const { return std::isfinite(v); }
        bool operator()(double v) const { return std::isfinite(v); }
        // The explicit string_view is needed: a std::string converts equally well to the optional
        // overload, and the call would be ambiguous.
        bool operator()(const std::string& v) const { return IsText(std::string_view(v), MaxStringBytes); }
        bool operator()(const AnalyticsOtherValue&) const { return false; }
    };
    return std::visit(Visitor{}, value);
}

std::size_t AnalyticsValidation::UnicodeLength(std::string_view s) noexcept { return Engine::Utf8::CodePointCount(s); }

std::optional<std::string> AnalyticsValidation::Validate(const AnalyticsEvent* ev, const AnalyticsConfig& config,
                                                         Engine::DateTime now) {
    // The null tests come first in the chain, and the later uses of ev and its name rely on them.
    if (!ev || IsEmpty(ev->EventId()) || !ev->Name() || !IsEventName(*ev->Name()) || ev->EventVersion() < 1 ||
        ev->EventVersion() > 10000) {
        return "invalid_event";
    }
    // An absent project or environment never equals a string, so it is a mismatch too.
    if (ev->ProjectId() != config.ProjectId || ev->Environment() != config.Environment) return "scope_mismatch";

    Engine::DateTime time;
    bool pastMillisecond = false;
    if (!ev->Time() || !ParseTime(*ev->Time(), time, pastMillisecond)) return "time_out_of_range";
    const std::int64_t t = time.UnixMilliseconds();
    const std::int64_t n = now.UnixMilliseconds();
    // Both ends of the window are allowed. With now at 1000000 the latest is 1300000: that instant
    // passes, but not with a cut fraction behind it. MaxAgeDays is widened before multiplying,
    // because 25 days already exceed 32 bits signed.
    const std::int64_t latest = n + MaxFutureMilliseconds;
    // The cut fraction only matters at the future bound: below the age bound a cut time stays below it.
    if (t < n - static_cast<std::int64_t>(config.MaxAgeDays) * MillisecondsPerDay || t > latest ||
        (t == latest && pastMillisecond)) {
        return "time_out_of_range";
    }

    if (!IsText(ev->UserId(), 128) || !IsText(ev->AnonymousId(), 128) || !IsText(ev->SessionId(), 128)) {
        return "invalid_identity";
    }
    if (!IsText(ev->AppVersion(), 64) || !IsText(ev->Platform(), 32) ||
        (ev->Channel() && !IsChannel(*ev->Channel()))) {
        return "invalid_context";
    }

    const AnalyticsPropertyTable& props = ev->Props();
    if (props.Count() > 32) return "invalid_properties";
    for (const auto& [key, value] : props) {
        if (!IsPropKey(key) || !IsScalar(value)) return "invalid_property";
    }

    const std::string& name = *ev->Name();
    if (IsSessionEvent(name)) {
        if (ev->EventVersion() != 1 || IsEmpty(ev->SessionId())) return "invalid_session";
        // Only the two integer kinds count, so 5.0 or an absent value under this key is refused.
        // Start and end events may omit the duration, progress events may not.
        if (const AnalyticsValue* duration = props.Find("active_duration_ms")) {
            std::int64_t ms = 0;
            if (const auto* i32 = std::get_if<std::int32_t>(duration)) {
                ms = *i32;
            } else if (const auto* i64 = std::get_if<std::int64_t>(duration)) {
                ms = *i64;
            } else {
                return "invalid_duration";
            }
            if (ms < 0 || ms > MaxActiveDurationMs) return "invalid_duration";
        } else if (name == "session_progress") {
            return "missing_duration";
        }
    }

    // Both limits on the display name matter: 64 four-byte characters just fill 256 bytes, while
    // 65 ASCII letters fit the bytes but exceed the character count. IsText runs first, so only
    // well-formed text is counted.
    if (name == "user_profile") {
        const AnalyticsValue* display = props.Find("display_name");
        const auto* text = display ? std::get_if<std::string>(display) : nullptr;
        if (ev->EventVersion() != 1 || IsEmpty(ev->UserId()) || !text || !IsText(std::string_view(*text), 256) ||
            UnicodeLength(*text) > 64) {
            return "invalid_profile";
        }
    }
    return std::nullopt;
}

}  // namespace RuRoviVevuzivad::Analytics
