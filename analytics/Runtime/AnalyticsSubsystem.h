// The game-instance subsystem behind the Analytics facade: owns the facade's client, builds it
// from a configuration (queue directory per project, environment and endpoint, installation id,
// HTTP or custom sink), ticks it with the unscaled frame time and holds a quit request back while
// the queue flushes, for at most the configured QuitFlushSeconds of real time; then it quits the
// application itself. Created by the subsystem framework; reach it through Analytics::TryGet or
// SubsystemManager. The pointer is borrowed. Main thread only.
#pragma once

#include "analytics/Runtime/AnalyticsClient.h"
#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsProperties.h"
#include "analytics/Runtime/Buffer/AnalyticsBuffer.h"
#include "analytics/Runtime/Sink/IAnalyticsSink.h"

#include "Engine/Util/Event.h"
#include "subsystem/Runtime/GameInstanceSubsystem.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace RuRoviVevuzivad::Analytics {

namespace Internal {
struct AnalyticsSubsystemAccess;
}

class AnalyticsSubsystem final : public Subsystem::GameInstanceSubsystem {
public:
    AnalyticsSubsystem();
    ~AnalyticsSubsystem() override;

    AnalyticsSubsystem(const AnalyticsSubsystem&) = delete;
    AnalyticsSubsystem& operator=(const AnalyticsSubsystem&) = delete;

    // Registers with the application's quit requests and its lifecycle hook (when playing), then
    // applies the facade's pending configuration, if any.
    void Initialize() override;
    // The framework's delta is not used: the client runs on the unscaled frame time, so a time
    // scale of 0 stops neither batching nor the quit flush.
    void Tick(float deltaTime) override;
    void Shutdown() override;

    bool TryTrack(std::string_view name, const AnalyticsProperties* props = nullptr, std::int32_t eventVersion = 1);
    void Track(std::string_view name, const AnalyticsProperties* props = nullptr, std::int32_t eventVersion = 1);
    // False without a client or when the event is refused; else flushes and answers true.
    bool TryTrackImmediate(std::string_view name, const AnalyticsProperties* props = nullptr,
                           std::int32_t eventVersion = 1);
    void TrackImmediate(std::string_view name, const AnalyticsProperties* props = nullptr,
                        std::int32_t eventVersion = 1);
    void Flush();

    // The client's buffer, null without a client.
    AnalyticsBuffer* Buffer();
    bool IsReady() const;
    // "" without a client.
    std::string SessionId() const;
    // Absent, or why the last configuration left no client: "missing_config", a validation code,
    // or the type name of the exception that stopped the build.
    const std::optional<std::string>& ConfigurationError() const noexcept { return _configurationError; }
    // Absent, or the type name of the exception with which the file queue store failed to start
    // (the client then runs on a memory store).
    const std::optional<std::string>& PersistenceWarning() const noexcept { return _persistenceWarning; }

private:
    friend struct Internal::AnalyticsSubsystemAccess;

    AnalyticsClient* Client() const noexcept { return _client.get(); }
    bool Identify(std::string_view userId, const std::optional<std::string>& displayName);
    void SetSink(std::shared_ptr<IAnalyticsSink> sink);
    // Disposes the old client and builds a new one; never throws. config may be null.
    void ApplyConfig(const AnalyticsConfig* config);
    void HandleApplicationPause(bool paused);
    // Once per quit: disposes the client (ends the session, saves the queue).
    void HandleApplicationQuit();
    void DisposeClient();

    bool OnWantsToQuit();
    void TickQuitFlush();

    std::unique_ptr<AnalyticsClient> _client;
    bool _quitting = false;
    bool _quitApproved = false;
    float _quitFlushSeconds = 0;
    float _quitDeadline = -1;
    std::optional<std::string> _configurationError;
    std::optional<std::string> _persistenceWarning;
    Engine::EventToken _wantsToQuitToken = 0;
};

}  // namespace RuRoviVevuzivad::Analytics
