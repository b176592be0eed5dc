// A queue store keeps the unsent events of one client across process restarts. The send buffer
// loads it once, hands it the whole queue whenever the queue changed, waits briefly for it at
// pause and disposal, watches LastError() and disposes it with itself. A store only keeps and
// returns whole queues; it never decides which events to keep. Called on the main thread.
#pragma once

#include "analytics/Runtime/AnalyticsEvent.h"

#include <optional>
#include <string>

namespace RuRoviVevuzivad::Analytics {

class IAnalyticsQueueStore {
public:
    virtual ~IAnalyticsQueueStore() = default;

    // The stored queue, oldest first; empty when nothing is stored.
    virtual AnalyticsEventList Load() = 0;
    // Takes this queue as the newest state; copies the list before returning, so the caller may
    // change its own list right afterwards.
    virtual void Save(const AnalyticsEventList& events) = 0;
    // Waits at most the time-out for the saves handed over so far; true when they are done and no
    // failure is outstanding.
    virtual bool Flush(int timeoutMilliseconds) = 0;
    // The latest outstanding failure, or absent. Safe to read while the store works in the background.
    virtual std::optional<std::string> LastError() const = 0;
    virtual void Dispose() = 0;
};

}  // namespace RuRoviVevuzivad::Analytics
