/*
 * Keeps the game's one analytics client in a process-wide state and feeds it through static calls.
 * Track, TrackImmediate and Identify first go through EnsureClient, which builds the client on
 * demand unless the skip rule, an earlier failure or a missing player uuid stops it. A tracked
 * event is then decorated with the common properties and handed to that client, and refusals end
 * in the log. Boot builds no client itself; it creates the host or logs why telemetry is off. On
 * quit, HandOverHeldEventsOnExit has to run before Shutdown, which drops the client and sink it
 * needs.
 */
#include "Scripts/AOT/Analytics/GameAnalytics.h"

#include "Scripts/AOT/Analytics/AnalyticsHeartbeatHost.h"
#include "Scripts/AOT/Analytics/Internal/GameAnalyticsSettings.h"
#include "Scripts/AOT/Analytics/Internal/TelemetryRules.h"
#include "Scripts/AOT/Boot/LocalPlayerIdentity.h"
#include "Scripts/AOT/Boot/VelmoRuntimeRole.h"
#include "Scripts/AOT/Version/LocalVersionStore.h"

#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"
#include "analytics/Runtime/Buffer/MemoryAnalyticsQueueStore.h"
#include "analytics/Runtime/Sink/HttpAnalyticsSink.h"

#include "Engine/Log/Log.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Text.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

namespace Velmo {

using RuRoviVevuzivad::Analytics::AnalyticsClient;
using RuRoviVevuzivad::Analytics::AnalyticsConfig;
using RuRoviVevuzivad::Analytics::AnalyticsEventList;
using RuRoviVevuzivad::Analytics::AnalyticsValue;
using RuRoviVevuzivad::Analytics::FileAnalyticsQueueStore;
using RuRoviVevuzivad::Analytics::HttpAnalyticsSink;
using RuRoviVevuzivad::Analytics::IAnalyticsQueueStore;
using RuRoviVevuzivad::Analytics::MemoryAnalyticsQueueStore;
using AOT::LocalPlayerIdentity;
using AOT::LocalVersionStore;
using AOT::VelmoRuntimeRole;

namespace {

// Joined to the persistent data folder by BuildStore. Under a new name the store would open
// another folder and leave events queued in the old one behind.
constexpr std::string_view QueueFolderName = "zum-analytics";

// _client and _sink are set in the same build and dropped together. The callbacks do not depend on
// them and outlive a shutdown or re-bind.
struct GameAnalyticsState {
    std::unique_ptr<AnalyticsClient> _client;
    std::shared_ptr<HttpAnalyticsSink> _sink;  // shared with the client, which sends through it
    // Set when building the client threw. Until ResetStatics or a re-bind clears it, EnsureClient
    // gives up at once instead of failing again at every event.
    bool _initFailed = false;
    GameAnalytics::EnrichCallback _enrich;
    GameAnalytics::TickCallback _tick;
};

// Never destroyed: a client left at process exit must not be disposed during static destruction,
// after the web requests and the log it uses are gone.
GameAnalyticsState& State() {
    // Built on first use, so a start-up hook can reach it whatever the order of static
    // initialisation.
    static auto* state = new GameAnalyticsState();
    return *state;
}

// Reads the endpoint and key anew for each client, so a change to the settings reaches the next
// client but not one already built.
AnalyticsConfig BuildConfig() {
    AnalyticsConfig config;
    config.Endpoint = GameAnalytics::Endpoint();
    config.ProjectId = std::string(GameAnalytics::ProjectId);
    config.Environment = std::string(GameAnalytics::EnvironmentName);
    config.ProjectKey = Internal::GameAnalyticsSettings::ProjectKey();
    config.Channel = std::string(GameAnalytics::Channel);
    config.BatchSize = 50;
    config.BatchIntervalSeconds = 15.0f;
    // The telemetry host tracks login and its own 60-second heartbeat, so the library's session
    // events would come on top of those.
    config.AutoSessionEvents = false;
    config.SessionHeartbeatSeconds = 0.0f;
    return config;
}

std::unique_ptr<IAnalyticsQueueStore> BuildStore(const AnalyticsConfig& config) {
    const std::string& root = Engine::Application::PersistentDataFolder();
    // Without a persistent data folder (the web player, or an engine given none) the queue lives
    // in memory, as the preference store does, rather than in whatever folder is current.
    if (Engine::Application::Platform() == Engine::Platform::WebPlayer || root.empty())
        return std::make_unique<MemoryAnalyticsQueueStore>();
    const std::string folder = (std::filesystem::path(root) / std::string(QueueFolderName)).string();
    // BuildConfig leaves MaxQueueBytes alone, so the limit is the library's default.
    return std::make_unique<FileAnalyticsQueueStore>(folder, config.MaxQueueBytes);
}

// Why this process reports nothing (the skip rule), or nullopt when it reports.
std::optional<std::string> SkipReason() {
    // The first matching reason wins and is the one Boot logs. The developer preference is read
    // only in a development runtime; a release build ignores it.
    if (Engine::Application::IsBatchMode())
        return std::string("the engine runs in batch mode (--batchmode, as a dedicated server does)");
    if (VelmoRuntimeRole::IsStressClient()) return std::string("this process is a stress-test client");
    if (GameAnalytics::IsDevRuntime() && !GameAnalytics::DevReportEnabled())
        return "a development runtime reports only with the preference " + std::string(GameAnalytics::DevReportPrefsKey) +
               " set to 1";
    return std::nullopt;
}

}  // namespace

// Registration comes before the first scene, so the state is already cleared when Boot creates the
// host.
ENGINE_STARTUP_HOOK(GameAnalytics, ResetStatics, Engine::StartupStage::Registration);
ENGINE_STARTUP_HOOK(GameAnalytics, Boot, Engine::StartupStage::AfterFirstScene);

const std::string& GameAnalytics::Endpoint() { return Internal::GameAnalyticsSettings::Endpoint(); }

void GameAnalytics::ResetStatics() {
    GameAnalyticsState& s = State();
    // A fresh start finds no client; one left from an earlier run in this process is released
    // with its queue saved rather than leaked with its lock file held.
    s._client.reset();
    s._sink.reset();
    s._enrich = nullptr;
    s._tick = nullptr;
    s._initFailed = false;
}

void GameAnalytics::Boot() {
    // One line at start-up when nothing will reach the ingest service, so that silence is never
    // mistaken for delivery.
    if (const std::optional<std::string> reason = SkipReason()) {
        Engine::Log::Info("[Analytics] game telemetry is off: " + *reason);
        return;
    }
    // A blank key is only logged: the host is still created, and EnsureClient does not check the
    // key.
    if (Engine::Text::IsBlank(Internal::GameAnalyticsSettings::ProjectKey()))
        Engine::Log::Info(
            "[Analytics] game telemetry is off: this build has no project key (VELMO_ANALYTICS_PROJECT_KEY is "
            "empty); its events wait in the on-disk queue for a build that has one");
    AnalyticsHeartbeatHost::EnsureExists();
}

GameAnalytics::Properties GameAnalytics::Props() { return Properties(); }

AnalyticsClient* GameAnalytics::Client() { return State()._client.get(); }

// Missing counts as 0, so reporting from a development runtime is off until someone turns it on.
bool GameAnalytics::DevReportEnabled() { return Engine::PreferenceStore::GetInt(DevReportPrefsKey, 0) != 0; }

void GameAnalytics::SetDevReportEnabled(bool enabled) {
    Engine::PreferenceStore::SetInt(DevReportPrefsKey, enabled ? 1 : 0);
    Engine::PreferenceStore::Save();
}

bool GameAnalytics::IsDevRuntime() {
    return Engine::Application::IsEditor() || Engine::Application::IsDevelopmentBuild();
}

bool GameAnalytics::ShouldSkip() {
    // A dedicated server is a process in batch mode, so the batch-mode reason covers it.
    return SkipReason().has_value();
}

std::string GameAnalytics::ResolvePlatform() {
    return Internal::PlatformWord(LocalVersionStore::Platform(),
                                  Engine::Application::Platform() == Engine::Platform::WebPlayer);
}

std::string GameAnalytics::ResolveAppVersion() {
    std::string full = LocalVersionStore::FullVersion();
    if (!Engine::Text::IsBlank(full)) return full;
    return Engine::Application::Version();
}

// Only an exception latches. A skip or an empty uuid returns false without a trace, so a later
// call tries again, for example once the developer report is switched on.
bool GameAnalytics::EnsureClient() {
    GameAnalyticsState& s = State();
    if (s._client) return true;
    if (s._initFailed || ShouldSkip()) return false;

    // Must precede GetUuid, since the client is bound to the uuid read here.
    LocalPlayerIdentity::EnsureInitialized();
    const std::string uuid = LocalPlayerIdentity::GetUuid();
    if (uuid.empty()) return false;

    const AnalyticsConfig config = BuildConfig();
    // Declared outside the try block so that the handler can still reach a store the client has
    // not taken over.
    std::unique_ptr<IAnalyticsQueueStore> store;
    try {
        store = BuildStore(config);
        auto sink = std::make_shared<HttpAnalyticsSink>(config);
        // Kept beside the client because HandOverHeldEventsOnExit sends through the sink directly.
        s._sink = sink;
        s._client = std::make_unique<AnalyticsClient>(config, uuid, ResolveAppVersion(), ResolvePlatform(), sink,
                                                      std::move(store));
    } catch (const std::exception& e) {
        s._initFailed = true;
        s._sink.reset();
        // Null when BuildStore itself threw or when ownership had already moved on; otherwise
        // nobody else would dispose the store.
        if (store) store->Dispose();
        Engine::Log::Warning(std::string("[Analytics] init failed: ") + e.what());
        return false;
    }
    // Has to follow the assignment of _client, because IdentifyLocalName fetches the client from
    // the state and does nothing without one.
    IdentifyLocalName(uuid);
    return true;
}

void GameAnalytics::IdentifyLocalName(const std::string& userId, std::string_view displayName) {
    AnalyticsClient* client = Client();
    if (!client || userId.empty()) return;
    // A blank argument, as in the call from EnsureClient, falls back to the stored name. If that
    // is empty too, no identify is sent.
    std::string name = Engine::Text::IsBlank(displayName) ? LocalPlayerIdentity::GetDisplayName()
                                                          : Engine::Text::Trim(displayName);
    if (name.empty()) return;
    if (!client->Identify(userId, name) && client->LastError())
        Engine::Log::Warning("[Analytics] identify failed: " + *client->LastError());
}

void GameAnalytics::Identify(std::string_view displayName) {
    // When this call builds the client, the stored name is identified first and displayName
    // second, so the given name is the later one.
    if (!EnsureClient()) return;
    IdentifyLocalName(LocalPlayerIdentity::GetUuid(), displayName);
}

// Order decides who wins: a res_version set by the caller stays, development is overwritten in a
// development runtime, and the enrichment callback runs last and can change both.
void GameAnalytics::Decorate(Properties& props) {
    AnalyticsValue existing;
    if (!props.TryGet("res_version", existing)) props.Set("res_version", std::to_string(LocalVersionStore::ResVersion()));
    if (IsDevRuntime()) props.Set("development", true);
    // A copy: the callback may replace itself.
    if (EnrichCallback enrich = State()._enrich) enrich(props);
}

void GameAnalytics::TrackWith(std::string_view name, Properties* props, bool immediate) {
    if (!EnsureClient()) return;
    std::optional<Properties> own;
    // The local set lives until the end of this call. A caller's own object is changed instead, so
    // if it is reused it keeps the res_version of its first event.
    if (!props) props = &own.emplace();
    Decorate(*props);
    // The enrichment callback may have shut the client down.
    AnalyticsClient* client = Client();
    if (!client) return;
    const bool queued = immediate ? client->TryTrackImmediate(name, props, 1) : client->TryTrack(name, props, 1);
    // A refusal without a LastError stays silent.
    if (!queued && client->LastError())
        Engine::Log::Warning("[Analytics] track " + std::string(name) + " failed: " + *client->LastError());
}

void GameAnalytics::Track(std::string_view name, Properties* props) { TrackWith(name, props, false); }

void GameAnalytics::TrackImmediate(std::string_view name, Properties* props) { TrackWith(name, props, true); }

// Shutdown must come first, as EnsureClient returns at once while a client exists. The latch is
// cleared so that a failure under the old account does not block the new one. The skip rule still
// applies.
void GameAnalytics::RebindAfterAccountSwitch() {
    Shutdown();
    State()._initFailed = false;
    EnsureClient();
}

void GameAnalytics::SetEnrich(EnrichCallback callback) { State()._enrich = std::move(callback); }

void GameAnalytics::SetTick(TickCallback callback) { State()._tick = std::move(callback); }

// Never builds a client; without one there is nothing to flush.
void GameAnalytics::Flush() {
    if (AnalyticsClient* client = Client()) client->Flush();
}

void GameAnalytics::HandOverHeldEventsOnExit() {
    GameAnalyticsState& s = State();
    if (Engine::Application::Platform() != Engine::Platform::WebPlayer || !s._client || !s._sink) return;
    AnalyticsEventList held = s._client->Buffer().UnsentEvents();
    if (held.empty()) return;
    const std::size_t handed = s._sink->SendOnExit(held);
    if (handed > 0) Engine::Log::Info("[Analytics] " + std::to_string(handed) + " events handed to the page at exit");
    // With 120 events held and 80 handed over, the log reports 80 handed to the page and 40 left
    // unsent.
    if (handed < held.size())
        Engine::Log::Warning("[Analytics] " + std::to_string(held.size() - handed) + " events left unsent at exit");
}

// A second call finds no client and does nothing. No latch is set, so a later Track or Identify
// may build a new client.
void GameAnalytics::Shutdown() {
    // Forgotten before the disposal, so nothing reached from it finds a half-disposed client.
    std::unique_ptr<AnalyticsClient> old = std::move(State()._client);
    // Gives up only this state's share; the client keeps its own while it is being disposed.
    State()._sink.reset();
    if (old) old->Dispose();
}

void GameAnalytics::Pump(float unscaledDt) {
    // Called through a copy, so a callback that replaces or clears itself is not destroyed while
    // it runs. It needs no client.
    if (TickCallback tick = State()._tick) tick(unscaledDt);
}

}  // namespace Velmo
