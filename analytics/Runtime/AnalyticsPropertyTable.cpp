/*
 * Scans one vector from the front for look-up and replacement, so a key occurs at most once.
 */
#include "analytics/Runtime/AnalyticsPropertyTable.h"

namespace RuRoviVevuzivad::Analytics {

// The pointer is good until a Set adds a key, which may move the entries.
const AnalyticsValue* AnalyticsPropertyTable::Find(std::string_view key) const noexcept {
    for (const Entry& e : _entries) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

void AnalyticsPropertyTable::Set(std::string_view key, AnalyticsValue value) {
    for (Entry& e : _entries) {
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    }
    _entries.emplace_back(std::string(key), std::move(value));
}

}  // namespace RuRoviVevuzivad::Analytics
