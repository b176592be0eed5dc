/*
 * Queues validated events, saves them through the store and sends them in batches to the sink,
 * keeping each event until its batch is acknowledged, or it is rejected, expired or evicted. Tick
 * is the engine: it saves, watches for a send timeout, prunes old events, counts down the backoff
 * and starts the next batch, with one batch in flight at a time. The batch in flight is the first
 * _inflight entries of the queue, which is why nothing may remove entries from the head while
 * sending. Each send carries a generation number, and raising _generation makes answers to earlier
 * sends count for nothing. Sink, store and clock are passed in, and the class takes no locks of
 * its own.
 */
#include "analytics/Runtime/Buffer/AnalyticsBuffer.h"

#include "analytics/Runtime/AnalyticsClock.h"
#include "analytics/Runtime/AnalyticsJson.h"
#include "analytics/Runtime/AnalyticsValidation.h"

#include "Engine/Util/Exception.h"

#include <algorithm>
#include <cmath>

namespace RuRoviVevuzivad::Analytics {

namespace {

constexpr std::int32_t MaxEventBytes = 16384;
// Upper bound on the wait a sink may ask for, so that one answer cannot hold the queue back
// indefinitely.
constexpr double MaxRetryAfterSeconds = 600;
constexpr double MaxBackoffSeconds = 60;
constexpr std::int64_t MillisecondsPerDay = 86400000;

// Accepts an ISO 8601 or an HTTP date. False for an absent or unreadable time; out is meaningful
// only after true.
bool ParseEventTime(const std::optional<std::string>& text, Engine::DateTime& out) {
    return text && (Engine::DateTime::TryParseIso8601(*text, out) || Engine::DateTime::TryParseHttpDate(*text, out));
}

}  // namespace

// The store comes by rvalue reference and is moved only after both null checks, so when one of
// them throws the caller still owns it. _alive holds a pointer to this object, and completions
// keep only a weak reference to it.
AnalyticsBuffer::AnalyticsBuffer(const AnalyticsConfig& config, std::shared_ptr<IAnalyticsSink> sink,
                                 std::unique_ptr<IAnalyticsQueueStore>&& store, UtcSource utcNow, JitterSource jitter)
    : _config(config.Copy()), _alive(std::make_shared<AnalyticsBuffer*>(this)) {
    if (!sink) throw Engine::ArgumentNullException("sink");
    if (!store) throw Engine::ArgumentNullException("store");
    _sink = std::move(sink);
    _store = std::move(store);
    _utcNow = utcNow ? std::move(utcNow) : UtcSource(&AnalyticsClock::UtcNow);
    if (jitter) {
        _jitter = std::move(jitter);
    } else {
        _random.seed(std::random_device{}());
        // The default source captures this, so the buffer has to stay at one address.
        _jitter = [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(_random); };
    }
    _batchLimit = _config.BatchSize;

    try {
        // Stored events go through Enqueue like new ones, so they are validated, sized and limited
        // again under the present configuration. A failed load is recorded and the buffer starts
        // without the rest.
        for (auto& ev : _store->Load()) Enqueue(std::move(ev));
    } catch (const std::exception& e) {
        _lastError = "queue_load_" + Engine::ExceptionTypeName(e);
        ++_persistenceFailures;
    }
}

AnalyticsBuffer::~AnalyticsBuffer() { Dispose(); }

AnalyticsEventList AnalyticsBuffer::UnsentEvents() const {
    const std::size_t taken =
        _state == AnalyticsBufferState::Sending ? std::min(static_cast<std::size_t>(_inflight), _queue.size()) : 0;
    // Leaves out the batch in flight, whose outcome is not known yet. The events are shared
    // pointers to the queued ones.
    return AnalyticsEventList(_queue.begin() + static_cast<std::ptrdiff_t>(taken), _queue.end());
}

double AnalyticsBuffer::OldestPendingAgeSeconds() const {
    Engine::DateTime now = _utcNow();
    double oldest = 0;
    for (const auto& ev : _queue) {
        Engine::DateTime time;
        // An event with an unreadable time does not count, and one dated in the future gives a
        // negative age, which the starting value of 0 hides.
        if (!ParseEventTime(ev->Time(), time)) continue;
        oldest = std::max(oldest, static_cast<double>(now.UnixMilliseconds() - time.UnixMilliseconds()) / 1000.0);
    }
    return oldest;
}

bool AnalyticsBuffer::Enqueue(AnalyticsEventPtr ev) {
    // Refused here without touching the drop counter or the last error.
    if (!_config.Enabled || _state == AnalyticsBufferState::Disposed) return false;

    if (auto code = AnalyticsValidation::Validate(ev.get(), _config, _utcNow())) {
        Drop(std::move(code));
        return false;
    }
    // Sized once, here; batch selection and the capacity test use the cached sizes. The scratch
    // text keeps its capacity, so sizing allocates nothing in the steady state.
    _sizingScratch.clear();
    AnalyticsJson::AppendEvent(_sizingScratch, *ev);
    std::size_t size = _sizingScratch.size();
    // Two limits apply: the fixed one per event, and the configured batch size less the envelope,
    // since an event must be able to travel in a batch of its own.
    if (size > static_cast<std::size_t>(MaxEventBytes) ||
        static_cast<std::int64_t>(size) + AnalyticsJson::BatchEnvelopeBytes > _config.MaxBatchBytes) {
        Drop("event_too_large");
        return false;
    }
    auto size32 = static_cast<std::int32_t>(size);

    // The batch in flight is never evicted: the oldest event behind it goes first.
    std::size_t protectedHead = _state == AnalyticsBufferState::Sending ? static_cast<std::size_t>(_inflight) : 0;
    // Evicts until both the count and the bytes leave room. With a limit of 3 events, 3 queued and
    // 2 in flight, index 2 goes and the new event is appended; with all 3 in flight the new event
    // itself is refused. A limit of 0 refuses everything.
    while (_queue.size() >= static_cast<std::size_t>(std::max(_config.MaxQueueSize, 0)) ||
           static_cast<std::int64_t>(_pendingBytes) + size32 > _config.MaxQueueBytes) {
        if (_queue.size() <= protectedHead) {
            Drop("queue_capacity");
            ++_capacityDroppedCount;
            return false;
        }
        RemoveAt(protectedHead);
        Drop("queue_capacity");
        ++_capacityDroppedCount;
    }
    // _queue and _sizes run in parallel and _pendingBytes is the sum of _sizes; every insertion or
    // removal has to update all three.
    _queue.push_back(std::move(ev));
    _sizes.push_back(size32);
    _pendingBytes += size32;
    _dirty = true;
    return true;
}

// While a batch is in flight, index must lie behind it, because RemoveHead later removes that
// batch by count from the front.
void AnalyticsBuffer::RemoveAt(std::size_t index) {
    _pendingBytes -= _sizes[index];
    _queue.erase(_queue.begin() + static_cast<std::ptrdiff_t>(index));
    _sizes.erase(_sizes.begin() + static_cast<std::ptrdiff_t>(index));
    _dirty = true;
}

void AnalyticsBuffer::RemoveHead(std::size_t count) {
    count = std::min(count, _queue.size());
    for (std::size_t i = 0; i < count; ++i) _pendingBytes -= _sizes[i];
    _queue.erase(_queue.begin(), _queue.begin() + static_cast<std::ptrdiff_t>(count));
    _sizes.erase(_sizes.begin(), _sizes.begin() + static_cast<std::ptrdiff_t>(count));
    if (count > 0) _dirty = true;
}

// Only records the code and counts; taking the event out of the queue is the caller's job.
void AnalyticsBuffer::Drop(std::optional<std::string> code) {
    _lastError = std::move(code);
    ++_droppedCount;
}

void AnalyticsBuffer::Tick(float deltaTime) {
    if (_state == AnalyticsBufferState::Disposed) return;

    // A NaN added to the timers would stay there for good and stop every comparison with them, so
    // a negative or non-finite frame time counts as 0.
    double dt = std::isfinite(deltaTime) ? std::max(0.0, static_cast<double>(deltaTime)) : 0.0;
    _elapsed += dt;
    _saveElapsed += dt;

    // Persist resets the timer only on success, so a save that throws is tried again on the next
    // tick.
    if (_dirty && _saveElapsed >= _config.SaveIntervalSeconds) Persist();

    std::optional<std::string> storeError = _store->LastError();
    if (storeError) {
        // The same error seen on successive ticks counts as one failure; it counts again after the
        // store has cleared or changed it.
        if (storeError != _observedStoreError) ++_persistenceFailures;
        _lastError = "persistence_" + *storeError;
        // Keeps re-saving until the store reports success.
        _dirty = true;
    }
    _observedStoreError = std::move(storeError);

    if (_state == AnalyticsBufferState::Sending) {
        _sendingElapsed += dt;
        // Fallback for a sink that never answers: two seconds beyond its own timeout, so 12 with a
        // setting of 10. The generation is raised before Cancel so that an answer given during the
        // cancel is ignored. The events are still queued and go out again after the backoff.
        if (_sendingElapsed >= static_cast<double>(_config.HttpTimeoutSeconds) + 2.0) {
            ++_generation;
            _sink->Cancel();
            _inflight = 0;
            Retry("send_timeout", 0);
        }
        // Returning here also keeps PruneExpired from shifting the batch in flight.
        return;
    }

    PruneExpired();

    if (!_config.Enabled || _state == AnalyticsBufferState::Paused) return;

    if (_state == AnalyticsBufferState::Backoff) {
        _retryRemaining -= dt;
        if (_retryRemaining > 0) return;
        // No return: once the wait is over, the same tick may start the next send.
        _state = AnalyticsBufferState::Idle;
    }

    if (_queue.empty()) {
        // A flush request is cleared only here, when the queue is empty. Until then it makes each
        // idle tick send another batch, and it survives a backoff.
        _flushRequested = false;
    } else if (_flushRequested || _elapsed >= _config.BatchIntervalSeconds ||
               _queue.size() >= static_cast<std::size_t>(std::max(_batchLimit, 0)) ||
               _pendingBytes >= _config.MaxBatchBytes) {
        SendNext();
    }
}

void AnalyticsBuffer::PruneExpired() {
    Engine::DateTime cutoff = _utcNow().AddMilliseconds(-static_cast<std::int64_t>(_config.MaxAgeDays) * MillisecondsPerDay);
    // Walks backwards so that a removal does not shift the entries still to be visited. An event
    // exactly at the cutoff stays; one whose time cannot be read is treated as expired.
    for (std::size_t i = _queue.size(); i-- > 0;) {
        Engine::DateTime time;
        if (ParseEventTime(_queue[i]->Time(), time) && !(time < cutoff)) continue;
        RemoveAt(i);
        ++_expiredCount;
        Drop("expired");
    }
}

void AnalyticsBuffer::SendNext() {
    // Each event counts its size plus one byte for the separator. With a limit of 1000 and three
    // events of 400, the total runs 64, 465, 866; the third would make 1267, so two are sent.
    std::int64_t total = AnalyticsJson::BatchEnvelopeBytes;
    std::size_t n = 0;
    while (n < _queue.size() && n < static_cast<std::size_t>(std::max(_batchLimit, 0)) &&
           total + _sizes[n] + 1 <= _config.MaxBatchBytes) {
        total += _sizes[n] + 1;
        ++n;
    }
    if (n == 0) {
        // The oldest event alone does not fit any batch.
        RemoveAt(0);
        Drop("event_too_large");
        return;
    }

    AnalyticsEventList batch(_queue.begin(), _queue.begin() + static_cast<std::ptrdiff_t>(n));
    // All of this is set before Send, because a sink may complete inside the call; setting it
    // afterwards would overwrite the outcome.
    _state = AnalyticsBufferState::Sending;
    _sendingElapsed = 0;
    std::int32_t generation = ++_generation;
    _inflight = static_cast<std::int32_t>(n);
    _elapsed = 0;

    // Lets a late answer find out that the buffer is gone. lock() keeps only the pointer cell
    // alive, not the buffer, so completions must arrive on the thread that owns the buffer.
    std::weak_ptr<AnalyticsBuffer*> alive = _alive;
    auto completion = [alive, generation, batch](const AnalyticsDelivery& outcome) {
        auto self = alive.lock();
        if (!self) return;
        AnalyticsBuffer& buffer = **self;
        if (buffer._generation != generation || buffer._state == AnalyticsBufferState::Disposed) return;
        buffer.Complete(batch, outcome);
    };
    std::optional<std::string> thrown;
    try {
        _sink->Send(batch, completion);
    } catch (const std::exception& e) {
        thrown = "sink_" + Engine::ExceptionTypeName(e);
    } catch (...) {
        thrown = "sink_Exception";
    }
    // A sink that completed before throwing keeps its outcome.
    if (thrown && _generation == generation) Complete(batch, AnalyticsDelivery::Retry(*thrown, 0));
}

void AnalyticsBuffer::Complete(const AnalyticsEventList& batch, const AnalyticsDelivery& outcome) {
    ++_generation;  // a second completion of the same send is ignored
    _inflight = 0;

    // An acknowledgement that does not match the batch proves nothing about delivery, so the batch
    // stays queued and is sent again.
    if (outcome.Kind() == AnalyticsDeliveryKind::Acknowledged && !outcome.IsValid(batch)) {
        Retry("invalid_ack", 0);
        return;
    }
    switch (outcome.Kind()) {
    case AnalyticsDeliveryKind::Acknowledged:
        for (const auto& item : *outcome.Results()) {
            if (item.Status != "rejected") continue;  // accepted and duplicate both count as delivered
            Drop(item.Code);
            ++_rejectedCount;
        }
        // Removes the whole batch, rejected events included: with 3 sent and 1 rejected, 3 leave
        // the queue and the drop and rejection counters each rise by 1.
        RemoveHead(batch.size());
        _state = AnalyticsBufferState::Idle;
        _backoff = 1;
        _batchLimit = _config.BatchSize;
        break;
    case AnalyticsDeliveryKind::Split:
        // A single event cannot be split further, so it is given up. Otherwise the limit becomes
        // half of what was sent, 50 to 25 to 12, until an acknowledgement restores the configured
        // size.
        if (batch.size() == 1) {
            RemoveAt(0);
            Drop("event_too_large");
            ++_rejectedCount;
        } else {
            _batchLimit = std::max<std::int32_t>(1, static_cast<std::int32_t>(batch.size() / 2));
        }
        _state = AnalyticsBufferState::Idle;
        // Sends the smaller batch on the next tick instead of waiting out the batch interval.
        _flushRequested = true;
        break;
    case AnalyticsDeliveryKind::Pause:
        _lastError = outcome.Error();
        // The events stay queued. Tick does not leave this state, and Flush has no effect on it
        // beyond saving; SetSink does.
        _state = AnalyticsBufferState::Paused;
        break;
    default:
        Retry(outcome.Error(), outcome.RetryAfterSeconds());
        break;
    }
}

void AnalyticsBuffer::Retry(std::optional<std::string> error, double after) {
    _lastError = std::move(error);
    _state = AnalyticsBufferState::Backoff;
    ++_retryCount;
    double j = _jitter();
    j = std::isnan(j) ? 0.0 : std::clamp(j, 0.0, 1.0);
    double r = std::isfinite(after) ? std::clamp(after, 0.0, MaxRetryAfterSeconds) : 0.0;
    // Waits between half and all of the backoff, or as long as the sink asked if that is longer. A
    // backoff of 4 with jitter 0.5 gives 3 seconds; a requested 10 wins over it. The backoff then
    // doubles, from 1 after a success up to 60.
    _retryRemaining = std::max(_backoff * (0.5 + 0.5 * j), r);
    _backoff = std::min(MaxBackoffSeconds, _backoff * 2);
}

void AnalyticsBuffer::Persist() {
    if (!_dirty) return;
    try {
        // Saves the whole queue, the batch in flight included, so a process that ends during a
        // send loads those events again next time.
        _store->Save(_queue);
        _dirty = false;
        _saveElapsed = 0;
    } catch (const std::exception& e) {
        ++_persistenceFailures;
        _lastError = "persistence_" + Engine::ExceptionTypeName(e);
    }
}

void AnalyticsBuffer::Flush() {
    if (_state == AnalyticsBufferState::Disposed) return;
    Persist();
    _flushRequested = true;
    // A zero step advances no timer but sends at once when idle. During a send or a backoff, the
    // request waits for a later tick.
    Tick(0);
}

bool AnalyticsBuffer::SaveNow(int timeoutMilliseconds) {
    Persist();
    // Persist hands the queue over; this waits, within the timeout, for the store to finish. The
    // result is the store's answer alone.
    bool done = _store->Flush(timeoutMilliseconds);
    if (!done) {
        _lastError = "persistence_timeout_or_failure";
        ++_persistenceFailures;
    }
    return done;
}

void AnalyticsBuffer::SetSink(std::shared_ptr<IAnalyticsSink> sink) {
    if (!sink) throw Engine::ArgumentNullException("sink");
    if (_state == AnalyticsBufferState::Disposed) throw Engine::ObjectDisposedException("AnalyticsBuffer");
    // Raised before Cancel, so the old sink's answers no longer count. Its unfinished batch is
    // still in the queue and goes to the new sink, without any remaining backoff or pause.
    ++_generation;
    _sink->Cancel();
    _sink = std::move(sink);
    _lastError.reset();
    _inflight = 0;
    _state = AnalyticsBufferState::Idle;
    _retryRemaining = 0;
    _backoff = 1;
}

void AnalyticsBuffer::Dispose() {
    if (_state == AnalyticsBufferState::Disposed) return;
    ++_generation;
    _sink->Cancel();
    // Saves after the cancel and before the store is disposed, waiting at most 100 ms. Events
    // without an outcome are part of what is saved.
    SaveNow(100);
    _state = AnalyticsBufferState::Disposed;
    _store->Dispose();
}

}  // namespace RuRoviVevuzivad::Analytics
