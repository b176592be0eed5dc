// The one persistent, hidden object that drives the game's analytics client for the life of the
// process: the login at start and on every return to the foreground, the client's tick and the
// game code's tick callback every frame, a heartbeat every minute in the foreground, the boot
// result and loading milestones once known, and pause, flush and shutdown with the application.
// Created by GameAnalytics::Boot after the first scene has loaded; nothing else touches it.
// Main thread only: every entry is an engine notification.
#pragma once

#include "Engine/Objects/Component.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Velmo {

class AnalyticsHeartbeatHost final : public Engine::Component {
public:
    static constexpr float HeartbeatIntervalSec = 60.0f;
    static constexpr std::string_view FirstLaunchPrefsKey = "Velmo.Analytics.Launched";
    // Web player only.
    static constexpr std::size_t MaxUserAgentLength = 256;

    // Creates the object "AnalyticsHeartbeatHost" (survives scene loads, hidden) with the host
    // on it, unless a live host exists.
    static void EnsureExists();
    // The live host, or null; borrowed.
    static AnalyticsHeartbeatHost* Instance();

protected:
    void Start() override;
    void Update() override;
    void OnPause(bool paused) override;
    void OnFocusChanged(bool focus) override;
    void OnQuit() override;
    void OnDestroy() override;

private:
    static void TrackLogin(std::string_view reason);
    static void LoadingStep(std::string_view step, float at);
    static std::string Truncate(std::string_view s);
    static std::string UserAgent();
    void ReportBootIfReady();

    static AnalyticsHeartbeatHost* _instance;

    bool _foreground = true;
    bool _bootResultSent = false;
    bool _sceneStepSent = false;
    float _lastHeartbeatAt = 0.0f;
};

}  // namespace Velmo
