/*
 * Turns track calls into stamped events for the send buffer and keeps a session running beside
 * them. Session and profile events pass through the same TryTrack as the caller's, so they meet
 * the same refusals and also change LastError. Active time is the sum of closed segments plus the
 * open one: a pause closes a segment, and a resume opens another or starts a new session. Events
 * take the session and user ids current at the call, so a session's end must be tracked before
 * those ids change and before the buffer is disposed.
 */
#include "analytics/Runtime/AnalyticsClient.h"

#include "analytics/Runtime/AnalyticsClock.h"
#include "analytics/Runtime/AnalyticsEvent.h"
#include "analytics/Runtime/AnalyticsLaunch.h"
#include "analytics/Runtime/AnalyticsNames.h"
#include "analytics/Runtime/AnalyticsValidation.h"

#include "Engine/Util/Exception.h"
#include "Engine/Util/Guid.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace RuRoviVevuzivad::Analytics {

namespace {

constexpr double MaxActiveMilliseconds = 604800000.0;  // seven days

// Callers only subtract two readings, so the clock's arbitrary origin drops out.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

AnalyticsClient::AnalyticsClient(const AnalyticsConfig& config, std::string anonymousId, std::string appVersion,
                                 std::string platform, std::shared_ptr<IAnalyticsSink> sink,
                                 std::unique_ptr<IAnalyticsQueueStore>&& store, UtcSource utcNow, SessionClock clock)
    : _config(config.Copy()) {
    if (auto code = _config.Validate(true)) throw Engine::ArgumentException(*code, "config");
    if (anonymousId.empty() || !AnalyticsValidation::IsText(std::string_view(anonymousId), 128))
        throw Engine::ArgumentException("invalid_anonymous_id");
    // Identity and context texts are kept as given: event validation judges them on every event.
    _anonymousId = std::move(anonymousId);
    _appVersion = std::move(appVersion);
    _platform = std::move(platform);
    _utcNow = utcNow ? std::move(utcNow) : UtcSource(&AnalyticsClock::UtcNow);
    _clock = clock ? std::move(clock) : SessionClock(&SteadySeconds);
    // Must exist before BeginSession, which may already queue the session start through it.
    _buffer = std::make_unique<AnalyticsBuffer>(_config, std::move(sink), std::move(store), _utcNow);
    BeginSession();
}

AnalyticsClient::~AnalyticsClient() { Dispose(); }

bool AnalyticsClient::IsReady() const noexcept {
    return !_disposed && _config.Enabled && _buffer->State() != AnalyticsBufferState::Paused;
}

bool AnalyticsClient::TryTrack(std::string_view name, const AnalyticsProperties* props, std::int32_t eventVersion) {
    if (_disposed || !_config.Enabled) {
        _lastError = "disabled";
        return false;
    }
    if (props && props->Error()) {
        _lastError = props->Error();
        return false;
    }
    // An exception from stamping or queueing becomes a "track_" code plus its type name, so a
    // failed event costs the caller a false and not a crash.
    try {
        AnalyticsEventPtr ev = AnalyticsEvent::Create(_config, std::string(name), eventVersion, props, _sessionId,
                                                      _userId, _anonymousId, _appVersion, _platform, _utcNow());
        if (_buffer->Enqueue(std::move(ev))) {
            _lastError.reset();
            return true;
        }
        _lastError = _buffer->LastError();
        return false;
    } catch (const std::exception& e) {
        _lastError = "track_" + Engine::ExceptionTypeName(e);
        return false;
    }
}

void AnalyticsClient::Track(std::string_view name, const AnalyticsProperties* props, std::int32_t eventVersion) {
    TryTrack(name, props, eventVersion);
}

bool AnalyticsClient::TryTrackImmediate(std::string_view name, const AnalyticsProperties* props,
                                        std::int32_t eventVersion) {
    if (!TryTrack(name, props, eventVersion)) return false;
    Flush();
    return true;
}

void AnalyticsClient::TrackImmediate(std::string_view name, const AnalyticsProperties* props,
                                     std::int32_t eventVersion) {
    TryTrackImmediate(name, props, eventVersion);
}

bool AnalyticsClient::Identify(std::string_view userId, const std::optional<std::string>& displayName) {
    if (_disposed) return false;
    if (!AnalyticsValidation::IsText(userId, 128) || (displayName && !AnalyticsValidation::IsText(*displayName, 256))) {
        _lastError = "invalid_identity";
        return false;
    }
    if (userId != _userId) {
        // A switch to another user, or a logout: the session belonged to the previous user.
        const bool switched = !_userId.empty();
        // Runs while _userId still holds the old user, so the end event is stamped with that user.
        // From "" to "u1" the session goes on; from "u1" to "u2" or "" it is replaced.
        if (switched) EndSession();
        _userId = std::string(userId);
        // Forgotten with the user, so the next user's profile is sent even under an equal display
        // name.
        _displayName.clear();
        // During a pause no session begins here; the resume finds none open and starts one.
        if (switched && !_paused) BeginSession();
    }
    if (!displayName || _userId.empty() || *displayName == _displayName) return true;

    AnalyticsProperties profile;
    profile.Set("display_name", *displayName);
    // The name is remembered only after the event was taken, so a refused profile is tried again
    // by the next call with that name. The user id set above stays either way.
    if (!TryTrack(AnalyticsNames::UserProfile, &profile, 1)) return false;
    _displayName = *displayName;
    return true;
}

void AnalyticsClient::Logout() { Identify("", std::nullopt); }

void AnalyticsClient::Tick(float unscaledDeltaTime) {
    if (_disposed) return;
    // A heartbeat of 0 turns the checkpoints off, and a closed segment holds them back during a
    // pause.
    if (_segmentOpen && _config.SessionHeartbeatSeconds > 0 &&
        _clock() - _lastCheckpoint >= _config.SessionHeartbeatSeconds)
        Checkpoint();
    _buffer->Tick(unscaledDeltaTime);
}

void AnalyticsClient::Checkpoint() {
    if (_disposed || !_sessionOpen) return;
    // Moved on before tracking, so a refused event waits for the next heartbeat and is not retried
    // on every tick.
    _lastCheckpoint = _clock();
    TrackSessionEvent(AnalyticsNames::SessionProgress, true);
}

void AnalyticsClient::Flush() {
    if (_disposed) return;
    _buffer->Flush();
}

void AnalyticsClient::SetSink(std::shared_ptr<IAnalyticsSink> sink) {
    if (_disposed) return;
    _buffer->SetSink(std::move(sink));
}

void AnalyticsClient::SetPaused(bool paused) {
    if (_disposed || paused == _paused) return;
    _paused = paused;
    if (paused) {
        if (_sessionOpen) {
            // Ends the segment so that time spent paused never counts as active; the progress
            // event then reports the closed sum.
            CloseSegment();
            _pausedAt = _utcNow();
            TrackSessionEvent(AnalyticsNames::SessionProgress, true);
        }
        // Saved after the progress event was tracked, so the saved queue can include it.
        _buffer->SaveNow(100);
        _buffer->Flush();
        return;
    }
    // Has to come before the gap is read: the default time source adds a monotonic timer to an old
    // anchor, and such a timer may stand still while the device sleeps.
    AnalyticsClock::Reanchor();
    if (_sessionOpen) {
        // Measured on the time source, so time the app spent suspended counts; a clock set back
        // (negative gap) ends the session.
        double gap = static_cast<double>(_utcNow().UnixMilliseconds() - _pausedAt.UnixMilliseconds()) / 1000.0;
        // With the default of 60 seconds, a gap of 45 opens a new segment under the same session
        // id; a gap of 61 ends the session with the active time it had at the pause.
        if (gap >= 0 && gap <= _config.SessionResumeSeconds) {
            OpenSegment();
            return;
        }
        EndSession();
    }
    BeginSession();
}

void AnalyticsClient::Dispose() {
    if (_disposed) return;
    // The end event needs a working buffer and a false _disposed, since TryTrack refuses once the
    // flag is set; hence the flag comes last.
    EndSession();
    _buffer->Dispose();
    _disposed = true;
}

void AnalyticsClient::BeginSession() {
    if (_disposed || _paused || _sessionOpen || !_config.Enabled) return;
    _sessionId = Engine::Guid::NewGuid().ToString('D');
    _activeSeconds = 0;
    _sessionOpen = true;
    OpenSegment();
    TrackSessionEvent(AnalyticsNames::SessionStart, false);
}

void AnalyticsClient::EndSession() {
    if (!_sessionOpen) return;
    CloseSegment();
    TrackSessionEvent(AnalyticsNames::SessionEnd, true);
    // Cleared after the end event, which still carries the id.
    _sessionId.clear();
    _sessionOpen = false;
}

void AnalyticsClient::OpenSegment() {
    double now = _clock();
    _segmentBegan = now;
    _lastCheckpoint = now;
    _segmentOpen = true;
}

void AnalyticsClient::CloseSegment() {
    if (!_segmentOpen) return;
    _activeSeconds += std::max(0.0, _clock() - _segmentBegan);
    _segmentOpen = false;
}

void AnalyticsClient::TrackSessionEvent(std::string_view name, bool withDuration) {
    if (!_config.AutoSessionEvents) return;
    AnalyticsProperties props;
    props.Set("launch_id", AnalyticsLaunch::Id());
    if (withDuration) {
        double running = _segmentOpen ? std::max(0.0, _clock() - _segmentBegan) : 0.0;
        // Closed segments of 12.5 s and an open one running for 3.2504 s give 15750.4 ms, sent as
        // 15750. A closed segment adds nothing as running time, because CloseSegment has already
        // put it into the sum.
        double ms = std::min(MaxActiveMilliseconds, (_activeSeconds + running) * 1000.0);
        props.Set("active_duration_ms", static_cast<std::int64_t>(std::trunc(ms)));
    }
    TryTrack(name, &props, 1);
}

}  // namespace RuRoviVevuzivad::Analytics
