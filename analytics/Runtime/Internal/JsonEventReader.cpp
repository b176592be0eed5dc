#include "analytics/Runtime/Internal/JsonEventReader.h"

#include "Engine/Util/Exception.h"

namespace RuRoviVevuzivad::Analytics::Internal {

AnalyticsEventList ReadEventList(std::string_view json, int maxDepth) {
    throw Engine::NotSupportedException("not yet");
}

bool TryReadAck(std::string_view json, int maxDepth, std::optional<std::vector<AnalyticsItemResult>>& results) {
    return false;
}

}  // namespace RuRoviVevuzivad::Analytics::Internal
