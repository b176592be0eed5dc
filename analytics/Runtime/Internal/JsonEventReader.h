// Readers of the two JSON documents the library takes in: a stored event list and the ingest
// service's acknowledgement. Member names match exactly or else ignoring ASCII case; unknown
// members are skipped; nesting deeper than maxDepth and text after the value are errors.
#pragma once

#include "analytics/Runtime/AnalyticsEvent.h"
#include "analytics/Runtime/Sink/AnalyticsItemResult.h"

#include <optional>
#include <string_view>
#include <vector>

namespace RuRoviVevuzivad::Analytics::Internal {

// Throws Engine::JsonException with the position and the reason.
AnalyticsEventList ReadEventList(std::string_view json, int maxDepth);

// False on any reading error or a null item; results stays absent for a JSON null document or
// a missing or null "results".
bool TryReadAck(std::string_view json, int maxDepth, std::optional<std::vector<AnalyticsItemResult>>& results);

}  // namespace RuRoviVevuzivad::Analytics::Internal
