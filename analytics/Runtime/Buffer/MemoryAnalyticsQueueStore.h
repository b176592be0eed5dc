// A queue store that keeps the queue in memory only: the web player's store, the fallback when
// the file store cannot start, and a window for tests onto what was saved. Main thread only.
#pragma once

#include "analytics/Runtime/Buffer/IAnalyticsQueueStore.h"

#include <cstdint>

namespace RuRoviVevuzivad::Analytics {

class MemoryAnalyticsQueueStore final : public IAnalyticsQueueStore {
public:
    MemoryAnalyticsQueueStore() = default;

    // The last saved queue; replaced by a copy at every Save.
    AnalyticsEventList Snapshot;

    std::int32_t SaveCount() const noexcept { return _saveCount; }

    // A new list: changing it changes neither Snapshot nor a later Load.
    AnalyticsEventList Load() override { return Snapshot; }
    void Save(const AnalyticsEventList& events) override;
    bool Flush(int) override { return true; }
    std::optional<std::string> LastError() const override { return std::nullopt; }
    void Dispose() override {}

private:
    std::int32_t _saveCount = 0;
};

}  // namespace RuRoviVevuzivad::Analytics
