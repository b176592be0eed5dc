/*
 * Replaces the one queue held in memory and counts each save made.
 */
#include "analytics/Runtime/Buffer/MemoryAnalyticsQueueStore.h"

namespace RuRoviVevuzivad::Analytics {

void MemoryAnalyticsQueueStore::Save(const AnalyticsEventList& events) {
    ++_saveCount;
    Snapshot = events;
}

}  // namespace RuRoviVevuzivad::Analytics
