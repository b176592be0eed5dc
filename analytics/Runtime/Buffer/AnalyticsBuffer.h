// The send queue of one analytics client: validates and sizes each event, keeps the queue in
// arrival order, saves it through its queue store, picks batches by count and bytes, hands them to
// the sink and acts on the outcome (drop, back-off with jitter, split, pause). No timer and no
// thread of its own: its interval, save, back-off and watchdog clocks advance only by the frame
// times given to Tick, while event times and ages come from the time source.
// Main thread only. Owns the store (disposes it); shares the sink with its giver and only cancels it.
#pragma once

#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsEvent.h"
#include "analytics/Runtime/Buffer/AnalyticsBufferState.h"
#include "analytics/Runtime/Buffer/IAnalyticsQueueStore.h"
#include "analytics/Runtime/Sink/IAnalyticsSink.h"

#include "Engine/Util/DateTime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsBuffer final {
public:
    using UtcSource = std::function<Engine::DateTime()>;
    // Uniform numbers in [0, 1); values outside are clamped.
    using JitterSource = std::function<double()>;

    // Replays the stored queue through Enqueue. Throws Engine::ArgumentNullException for an absent
    // sink ("sink") or store ("store"); the store is taken only once those checks pass, so on a
    // throw it stays the caller's. Empty utcNow: the library clock; empty jitter: a random
    // generator seeded per buffer.
    AnalyticsBuffer(const AnalyticsConfig& config, std::shared_ptr<IAnalyticsSink> sink,
                    std::unique_ptr<IAnalyticsQueueStore>&& store, UtcSource utcNow = {}, JitterSource jitter = {});
    ~AnalyticsBuffer();

    AnalyticsBuffer(const AnalyticsBuffer&) = delete;
    AnalyticsBuffer& operator=(const AnalyticsBuffer&) = delete;

    AnalyticsBufferState State() const noexcept { return _state; }
    bool IsSending() const noexcept { return _state == AnalyticsBufferState::Sending; }
    // Queued events, the batch in flight included.
    std::int32_t PendingCount() const noexcept { return static_cast<std::int32_t>(_queue.size()); }
    std::int32_t PendingBytes() const noexcept { return _pendingBytes; }
    // The queued events that no send has taken yet (the batch in flight left out), oldest first.
    AnalyticsEventList UnsentEvents() const;
    // Largest age in seconds among queued events whose time parses; 0 when none, never negative.
    double OldestPendingAgeSeconds() const;
    std::int32_t DroppedCount() const noexcept { return _droppedCount; }
    std::int32_t RejectedCount() const noexcept { return _rejectedCount; }
    std::int32_t CapacityDroppedCount() const noexcept { return _capacityDroppedCount; }
    std::int32_t ExpiredCount() const noexcept { return _expiredCount; }
    std::int32_t PersistenceFailures() const noexcept { return _persistenceFailures; }
    std::int32_t RetryCount() const noexcept { return _retryCount; }
    const std::optional<std::string>& LastError() const noexcept { return _lastError; }

    // True when queued; a refusal leaves its code in LastError().
    bool Enqueue(AnalyticsEventPtr ev);
    void Tick(float deltaTime);
    // Saves now and sends as soon as the state allows.
    void Flush();
    // Saves now and waits for the store at most the time-out; the store's answer.
    bool SaveNow(int timeoutMilliseconds = 100);
    // Replaces the sink and restarts sending (the only way out of Paused). Throws
    // Engine::ArgumentNullException for an absent sink, Engine::ObjectDisposedException after Dispose.
    void SetSink(std::shared_ptr<IAnalyticsSink> sink);
    // Cancels the sink, saves within 100 ms, and disposes the store.
    void Dispose();

private:
    void SendNext();
    void Complete(const AnalyticsEventList& batch, const AnalyticsDelivery& outcome);
    void Retry(std::optional<std::string> error, double after);
    void PruneExpired();
    void Persist();
    void RemoveAt(std::size_t index);
    void RemoveHead(std::size_t count);
    void Drop(std::optional<std::string> code);

    AnalyticsConfig _config;
    std::unique_ptr<IAnalyticsQueueStore> _store;
    UtcSource _utcNow;
    JitterSource _jitter;
    std::mt19937_64 _random;
    AnalyticsEventList _queue;
    std::vector<std::int32_t> _sizes;
    std::string _sizingScratch;
    // Shared with the giver, who may keep using it after this buffer is gone.
    std::shared_ptr<IAnalyticsSink> _sink;
    double _elapsed = 0;
    double _saveElapsed = 0;
    double _retryRemaining = 0;
    double _sendingElapsed = 0;
    double _backoff = 1;
    std::int32_t _generation = 0;
    std::int32_t _inflight = 0;
    std::int32_t _batchLimit = 0;
    bool _dirty = false;
    bool _flushRequested = false;
    std::optional<std::string> _observedStoreError;
    AnalyticsBufferState _state = AnalyticsBufferState::Idle;
    std::int32_t _pendingBytes = 0;
    std::int32_t _droppedCount = 0;
    std::int32_t _rejectedCount = 0;
    std::int32_t _capacityDroppedCount = 0;
    std::int32_t _expiredCount = 0;
    std::int32_t _persistenceFailures = 0;
    std::int32_t _retryCount = 0;
    std::optional<std::string> _lastError;
    // Completions hold a weak reference, so a sink that calls back after the buffer is gone is harmless.
    std::shared_ptr<AnalyticsBuffer*> _alive;
};

}  // namespace RuRoviVevuzivad::Analytics
