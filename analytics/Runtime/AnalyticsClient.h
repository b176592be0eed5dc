// The object through which events are tracked. Stamps every event with identity and session,
// keeps the session model (ids, active time in segments on a monotonic clock, heartbeat
// checkpoints, pause and resume with a resume window) and the identity (anonymous id, user id,
// display name), sends the session and profile events by itself and drives its send buffer.
// Main thread only. Its holder ticks it with the unscaled frame time, pauses and resumes it with
// the application and disposes it; the client owns its buffer and, through it, the queue store.
#pragma once

#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsProperties.h"
#include "analytics/Runtime/Buffer/AnalyticsBuffer.h"
#include "analytics/Runtime/Buffer/IAnalyticsQueueStore.h"
#include "analytics/Runtime/Sink/IAnalyticsSink.h"

#include "Engine/Util/DateTime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsClient final {
public:
    using UtcSource = std::function<Engine::DateTime()>;
    // Monotonic seconds from an arbitrary origin; never goes backwards.
    using SessionClock = std::function<double()>;

    // Validates a copy of config (endpoint and key not looked at) and the anonymous id, builds the
    // buffer (which replays the stored queue) and starts the first session. Throws
    // Engine::ArgumentException with the configuration code or "invalid_anonymous_id" (parameter
    // "config" for the former), or the buffer's Engine::ArgumentNullException for sink or store.
    // When construction throws, a store handed over as std::unique_ptr<IAnalyticsQueueStore> is
    // still the caller's to dispose.
    // Empty utcNow: the library clock; empty clock: the steady clock.
    AnalyticsClient(const AnalyticsConfig& config, std::string anonymousId, std::string appVersion,
                    std::string platform, std::shared_ptr<IAnalyticsSink> sink,
                    std::unique_ptr<IAnalyticsQueueStore>&& store, UtcSource utcNow = {}, SessionClock clock = {});
    ~AnalyticsClient();

    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;

    // Stamps and queues one event; false with the reason in LastError(). props may be null.
    bool TryTrack(std::string_view name, const AnalyticsProperties* props = nullptr, std::int32_t eventVersion = 1);
    void Track(std::string_view name, const AnalyticsProperties* props = nullptr, std::int32_t eventVersion = 1);
    // TryTrack, then Flush() when it succeeded.
    bool TryTrackImmediate(std::string_view name, const AnalyticsProperties* props = nullptr,
                           std::int32_t eventVersion = 1);
    void TrackImmediate(std::string_view name, const AnalyticsProperties* props = nullptr,
                        std::int32_t eventVersion = 1);

    // Sets the user ("" is anonymous); a switch to another user or a logout ends the session and
    // begins a new one. Sends "user_profile" once per new display name; false when refused.
    bool Identify(std::string_view userId, const std::optional<std::string>& displayName = std::nullopt);
    void Logout();

    // Heartbeat check on the session clock, then the buffer's tick.
    void Tick(float unscaledDeltaTime);
    void Checkpoint();
    void Flush();
    // Throws the buffer's Engine::ArgumentNullException for an absent sink.
    void SetSink(std::shared_ptr<IAnalyticsSink> sink);
    // Pausing closes the segment, reports progress and saves (waiting at most 100 ms); resuming
    // within SessionResumeSeconds continues the session, later begins a new one.
    void SetPaused(bool paused);
    // Ends the session and disposes the buffer (cancel, save within 100 ms, dispose the store).
    void Dispose();

    bool IsReady() const noexcept;
    AnalyticsBuffer& Buffer() noexcept { return *_buffer; }
    const AnalyticsBuffer& Buffer() const noexcept { return *_buffer; }
    // "" when no session runs.
    const std::string& SessionId() const noexcept { return _sessionId; }
    // Absent after a successful track.
    const std::optional<std::string>& LastError() const noexcept { return _lastError; }

private:
    void BeginSession();
    void EndSession();
    void OpenSegment();
    void CloseSegment();
    // Tracks a session event when AutoSessionEvents is on; withDuration adds the active time so far.
    void TrackSessionEvent(std::string_view name, bool withDuration);

    AnalyticsConfig _config;
    UtcSource _utcNow;
    SessionClock _clock;
    std::string _appVersion;
    std::string _platform;
    std::string _anonymousId;
    std::string _userId;
    std::string _displayName;
    bool _paused = false;
    bool _disposed = false;
    bool _sessionOpen = false;
    bool _segmentOpen = false;
    double _segmentBegan = 0;
    double _activeSeconds = 0;
    double _lastCheckpoint = 0;
    Engine::DateTime _pausedAt;
    std::unique_ptr<AnalyticsBuffer> _buffer;
    std::string _sessionId;
    std::optional<std::string> _lastError;
};

}  // namespace RuRoviVevuzivad::Analytics
