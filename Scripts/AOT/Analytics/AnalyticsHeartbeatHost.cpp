/*
 * Keeps one hidden object alive across scenes that drives the analytics client and reports the
 * session. Start sends the launch login; Update then ticks the client, reports the boot's outcome
 * once it is known and sends heartbeats while the application is in the foreground. Pausing
 * flushes and stops the heartbeats, and resuming restarts their clock with a new login. The time
 * of the last heartbeat and the foreground flag are shared by these callbacks, so a change to one
 * affects the others.
 */
#include "Scripts/AOT/Analytics/AnalyticsHeartbeatHost.h"

#include "Scripts/AOT/Analytics/GameAnalytics.h"
#include "Scripts/AOT/Analytics/Internal/TelemetryRules.h"
#include "Scripts/AOT/Boot/BootUpdateReport.h"
#include "Scripts/AOT/Version/LocalVersionStore.h"

#include "Engine/Core/Application.h"
#include "Engine/Core/Screen.h"
#include "Engine/Core/SystemInfo.h"
#include "Engine/Core/Time.h"
#include "Engine/Log/Log.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Exception.h"

#include <algorithm>

namespace Velmo {

using AOT::BootUpdateReport;
using AOT::LocalVersionStore;

namespace {

// Counted in UTF-16 units, as for the user agent, not in bytes.
constexpr std::size_t MaxReasonLength = 200;
// Upper bound of the seconds one heartbeat may claim, however long the gap between two updates
// was.
constexpr std::int32_t MaxHeartbeatDeltaSec = 120;

bool IsWebPlayer() { return Engine::Application::Platform() == Engine::Platform::WebPlayer; }

}  // namespace

AnalyticsHeartbeatHost* AnalyticsHeartbeatHost::_instance = nullptr;

// Can be called repeatedly: a living host is kept, and one that was destroyed is replaced. The
// pointer is set here, before Start has run, so a second call right afterwards creates no second
// host.
void AnalyticsHeartbeatHost::EnsureExists() {
    if (_instance && Engine::IsAlive(_instance)) return;
    Engine::Entity* go = Engine::Entity::Create("AnalyticsHeartbeatHost");
    go->SetFlags(Engine::ObjectFlags::HiddenAndNeverSaved);
    Engine::KeepAcrossSceneLoads(go);
    _instance = go->AddComponent<AnalyticsHeartbeatHost>();
}

AnalyticsHeartbeatHost* AnalyticsHeartbeatHost::Instance() {
    return _instance && Engine::IsAlive(_instance) ? _instance : nullptr;
}

void AnalyticsHeartbeatHost::Start() {
    // Without a client the host has no work, so it removes its whole object; a later EnsureExists
    // can then try again with a new one.
    if (!GameAnalytics::EnsureClient()) {
        Engine::Destroy(Entity());
        return;
    }
    _lastHeartbeatAt = Engine::Time::UnscaledTime();
    TrackLogin("launch");
}

void AnalyticsHeartbeatHost::Update() {
    auto* client = GameAnalytics::Client();
    if (!client) return;
    const float dt = Engine::Time::UnscaledDeltaTime();
    client->Tick(dt);
    // From here on only GameAnalytics' own calls: the tick callback may have replaced the client.
    GameAnalytics::Pump(dt);
    // Comes before the foreground check, so the boot report does not depend on the heartbeat's
    // conditions.
    ReportBootIfReady();

    if (!_foreground) return;
    const float now = Engine::Time::UnscaledTime();
    const float elapsed = now - _lastHeartbeatAt;
    if (elapsed < HeartbeatIntervalSec) return;
    // The clock moves on before the value is rounded and capped, so time above the cap is dropped,
    // not carried over: after a gap of 300 s one heartbeat reports 120 and the next counts from
    // now.
    _lastHeartbeatAt = now;
    const std::int32_t seconds = Internal::RoundHalfEven(elapsed);
    if (seconds < 1) return;
    auto props = GameAnalytics::Props();
    props.Set("delta_sec", std::min(seconds, MaxHeartbeatDeltaSec));
    GameAnalytics::Track("heartbeat", &props);
}

// Sends the boot result and each loading step at most once. A negative time means that the moment
// has not come. Until the result is sent the early return also holds back the scene step, so
// "scene_loaded" is tracked after "hotupdate_done" even if both are already known.
void AnalyticsHeartbeatHost::ReportBootIfReady() {
    if (!_bootResultSent) {
        if (!BootUpdateReport::HasResult() || BootUpdateReport::EnteredAt() < 0) return;
        // Set before the calls below, so that a later update cannot send the result twice.
        _bootResultSent = true;
        const std::string& outcome = BootUpdateReport::Outcome();
        auto props = GameAnalytics::Props();
        props.Set("outcome", outcome)
            .Set("success", outcome != "failed_skip")
            .Set("reason", Truncate(BootUpdateReport::Reason()))
            .Set("need_code", BootUpdateReport::NeededCode())
            .Set("need_res", BootUpdateReport::NeededRes())
            .Set("code_version", LocalVersionStore::CodeVersion())
            .Set("duration_ms", Internal::BootDurationMs(BootUpdateReport::StartedAt(), BootUpdateReport::EnteredAt()));
        GameAnalytics::TrackImmediate("hotupdate_result", &props);
        if (BootUpdateReport::StartedAt() >= 0) LoadingStep("boot_start", BootUpdateReport::StartedAt());
        LoadingStep("hotupdate_done", BootUpdateReport::EnteredAt());
    }
    if (!_sceneStepSent && BootUpdateReport::SceneLoadedAt() >= 0) {
        _sceneStepSent = true;
        LoadingStep("scene_loaded", BootUpdateReport::SceneLoadedAt());
    }
}

void AnalyticsHeartbeatHost::OnPause(bool paused) {
    auto* client = GameAnalytics::Client();
    const bool foreground = !paused;
    // A notification that repeats the current state is dropped, so two pauses in a row cause one
    // flush and two resumes one login.
    if (!client || foreground == _foreground) return;
    _foreground = foreground;
    client->SetPaused(!foreground);
    if (!foreground) {
        // A mobile system may end a paused application without further notice, so waiting events
        // are flushed now.
        client->Flush();
        return;
    }
    // Leaves the time in the background out of the next heartbeat: with a pause at 110 s and a
    // resume at 400 s, counting starts at 400.
    _lastHeartbeatAt = Engine::Time::UnscaledTime();
    TrackLogin("resume");
}

void AnalyticsHeartbeatHost::OnFocusChanged(bool focus) {
    // A browser tab can be closed without an orderly quit, so losing focus is taken as a moment to
    // flush; elsewhere OnPause does this.
    if (IsWebPlayer() && !focus) GameAnalytics::Flush();
}

void AnalyticsHeartbeatHost::OnQuit() {
    // Must come before Shutdown, while the held events can still be handed over.
    GameAnalytics::HandOverHeldEventsOnExit();
    GameAnalytics::Shutdown();
}

void AnalyticsHeartbeatHost::OnDestroy() {
    // The check keeps a replaced host that is destroyed late from clearing the pointer to its
    // successor.
    if (_instance == this) _instance = nullptr;
}

void AnalyticsHeartbeatHost::TrackLogin(std::string_view reason) {
    // Set and saved before the login is built, so one login carries is_first_launch as true; a
    // "resume" login in the same run already reads 1 and sends false.
    const bool firstLaunch = Engine::PreferenceStore::GetInt(FirstLaunchPrefsKey, 0) == 0;
    if (firstLaunch) {
        Engine::PreferenceStore::SetInt(FirstLaunchPrefsKey, 1);
        try {
            Engine::PreferenceStore::Save();
        } catch (const Engine::IOException& e) {
            // The flag stays set in memory and reaches the disk with the next save; the login
            // still goes out.
            Engine::Log::Warning(std::string("[Analytics] launch flag not saved: ") + e.what());
        }
    }
    auto props = GameAnalytics::Props();
    props.Set("reason", std::string(reason))
        .Set("is_first_launch", firstLaunch)
        .Set("device_model", Engine::SystemInfo::DeviceModel())
        .Set("os", Engine::SystemInfo::OperatingSystem())
        .Set("memory_mb", Engine::SystemInfo::SystemMemorySize())
        .Set("screen", std::to_string(Engine::Screen::Width()) + "x" + std::to_string(Engine::Screen::Height()))
        .Set("gpu", Engine::SystemInfo::GraphicsDeviceName())
        .Set("graphics_api", Engine::GraphicsDeviceTypeName(Engine::SystemInfo::GraphicsDeviceType()));
    const std::string userAgent = UserAgent();
    if (!userAgent.empty()) props.Set("user_agent", userAgent);
    GameAnalytics::TrackImmediate("login", &props);
}

// Carries the moment recorded during the boot, not the time of sending, so steps reported late
// keep their true times.
void AnalyticsHeartbeatHost::LoadingStep(std::string_view step, float at) {
    auto props = GameAnalytics::Props();
    props.Set("step", std::string(step)).Set("since_launch_ms", Internal::RoundMilliseconds(at));
    GameAnalytics::Track("loading_step", &props);
}

std::string AnalyticsHeartbeatHost::Truncate(std::string_view s) { return Internal::TruncateUnits(s, MaxReasonLength); }

// Only a browser has a user agent: the web player's page reports navigator.userAgent, cut to its
// first MaxUserAgentLength UTF-16 units (the length a browser counts) without splitting a
// character. Every other platform sends none.
std::string AnalyticsHeartbeatHost::UserAgent() {
    if (!IsWebPlayer()) return {};
    return Internal::TruncateUnits(Engine::SystemInfo::UserAgent(), MaxUserAgentLength);
}

}  // namespace Velmo
