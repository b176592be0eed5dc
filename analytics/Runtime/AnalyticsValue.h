// One property value: a closed set of alternatives. std::monostate is the absent value (JSON
// null). AnalyticsOtherValue is what the event-list reader brings in for JSON that fits none of
// the others (arrays, objects, integers beyond 64 bits); the value rule refuses it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace RuRoviVevuzivad::Analytics {

struct AnalyticsOtherValue {
    // The value's JSON text as read, without white space between its tokens; written back as is.
    std::string Json;
    friend bool operator==(const AnalyticsOtherValue&, const AnalyticsOtherValue&) = default;
};

using AnalyticsValue =
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, double, std::string, AnalyticsOtherValue>;

}  // namespace RuRoviVevuzivad::Analytics
