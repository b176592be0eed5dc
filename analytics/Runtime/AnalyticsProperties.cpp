/*
 * Funnels the typed Set overloads through SetValue into TrySet, which alone checks and stores.
 * SetValue drops the outcome so that calls can be chained; a caller learns of a refusal from
 * TrySet's result or from the error that Refuse leaves.
 */
#include "analytics/Runtime/AnalyticsProperties.h"

#include "analytics/Runtime/AnalyticsValidation.h"

namespace RuRoviVevuzivad::Analytics {

namespace {
constexpr std::size_t MaxKeys = 32;
}

AnalyticsProperties& AnalyticsProperties::Set(std::string_view key, std::string value) {
    return SetValue(key, AnalyticsValue(std::move(value)));
}

AnalyticsProperties& AnalyticsProperties::Set(std::string_view key, std::string_view value) {
    return SetValue(key, AnalyticsValue(std::string(value)));
}

// Without this overload a string literal would pick the bool one, because pointer to bool is a
// standard conversion and beats a conversion to a string class.
AnalyticsProperties& AnalyticsProperties::Set(std::string_view key, const char* value) {
    return value ? SetValue(key, AnalyticsValue(std::string(value))) : SetValue(key, AnalyticsValue());
}

AnalyticsProperties& AnalyticsProperties::Set(std::string_view key, const std::optional<std::string>& value) {
    return value ? SetValue(key, AnalyticsValue(*value)) : SetValue(key, AnalyticsValue());
}

AnalyticsProperties& AnalyticsProperties::Set(std::string_view key, std::int32_t value) {
    return SetValue(key, AnalyticsValue(value));
}

AnalyticsProperties& AnalyticsProperties::Set(std::string_view key, std::int64_t value) {
    return SetValue(key, AnalyticsValue(value));
}

AnalyticsProperties& AnalyticsProperties::Set(std::string_view key, float value) {
    return SetValue(key, AnalyticsValue(value));
}

AnalyticsProperties& AnalyticsProperties::Set(std::string_view key, double value) {
    return SetValue(key, AnalyticsValue(value));
}

AnalyticsProperties& AnalyticsProperties::Set(std::string_view key, bool value) {
    return SetValue(key, AnalyticsValue(value));
}

AnalyticsProperties& AnalyticsProperties::SetValue(std::string_view key, AnalyticsValue value) {
    TrySet(key, std::move(value));
    return *this;
}

// Nothing clears the error again, not even a later good Set. The unsigned Set in the header also
// ends here for values too large for 64 signed bits.
AnalyticsProperties& AnalyticsProperties::Refuse() {
    _error = "invalid_property";
    return *this;
}

// The limit counts new keys only: with 32 stored, replacing one of them works and a 33rd is
// refused.
bool AnalyticsProperties::TrySet(std::string_view key, AnalyticsValue value) {
    const bool ok = AnalyticsValidation::IsPropKey(key) && AnalyticsValidation::IsScalar(value) &&
                    (_table.Contains(key) || _table.Count() < MaxKeys);
    if (!ok) {
        Refuse();
        return false;
    }
    _table.Set(key, std::move(value));
    return true;
}

// A missing key leaves value untouched.
bool AnalyticsProperties::TryGet(std::string_view key, AnalyticsValue& value) const {
    const AnalyticsValue* found = _table.Find(key);
    if (!found) return false;
    value = *found;
    return true;
}

}  // namespace RuRoviVevuzivad::Analytics
