/*
 * Turns a configuration into a running analytics client and forwards tracking calls to it; without
 * a client those calls do nothing or answer false, null or an empty text. ApplyConfig is the one
 * place that builds a client: it validates a copy of the configuration, picks a queue store and a
 * sink, and records a failure as text instead of letting the exception out. Quitting is spread
 * over several frames: OnWantsToQuit refuses the first request and starts a flush, Tick drives the
 * client and TickQuitFlush, and the latter finally approves and repeats the quit. The
 * wants-to-quit handler and the lifecycle hook both refer to this object, so each is released in
 * Shutdown and again in the destructor.
 */
#include "analytics/Runtime/AnalyticsSubsystem.h"

#include "analytics/Runtime/AnalyticsPlatform.h"
#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"
#include "analytics/Runtime/Buffer/MemoryAnalyticsQueueStore.h"
#include "analytics/Runtime/Internal/AnalyticsAssembly.h"
#include "analytics/Runtime/Internal/AnalyticsFacadeAccess.h"
#include "analytics/Runtime/Internal/AnalyticsLifecycleHook.h"
#include "analytics/Runtime/Sink/HttpAnalyticsSink.h"

#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Log/Log.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Crypto.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Guid.h"
#include "subsystem/Runtime/SubsystemDeclaration.h"

#include <exception>
#include <filesystem>

SUBSYSTEM_DECLARE(RuRoviVevuzivad::Analytics::Internal::AnalyticsAssembly, RuRoviVevuzivad::Analytics::AnalyticsSubsystem,
                  RuRoviVevuzivad::Subsystem::GameInstanceSubsystem, 80)

namespace RuRoviVevuzivad::Analytics {

using Internal::AnalyticsFacadeAccess;
using Internal::AnalyticsLifecycleHook;

namespace {

// The stored id is found by this exact text; changing it would give existing installations a new
// id.
constexpr const char* InstallationIdKey = "zum.analytics.installation.v2";

// Rethrows the exception to get at its type, so error must not be null. Anything not derived from
// std::exception is reported as "Exception".
std::string TypeNameOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return Engine::ExceptionTypeName(e);
    } catch (...) {
        return "Exception";
    }
}

// One queue per project, environment and endpoint; trailing slashes of the endpoint do not count.
std::string ScopeFolderName(const AnalyticsConfig& config) {
    // The slashes are stripped from the joined text, so "game/live/host/" and "game/live/host"
    // hash alike and share one queue. Hashing also keeps characters that a folder name cannot hold
    // out of the path.
    std::string scope = config.ProjectId + "/" + config.Environment + "/" + config.Endpoint;
    while (!scope.empty() && scope.back() == '/') scope.pop_back();
    return Engine::Crypto::Sha256Hex(scope);
}

// The hashed scope folder is appended to a configured directory too, so two configurations
// pointing at the same directory still keep separate queues.
std::string QueueDirectoryFor(const AnalyticsConfig& config) {
    const std::filesystem::path root = config.QueueDirectory.empty()
                                           ? std::filesystem::path(Engine::Application::PersistentDataFolder()) / "zum-analytics"
                                           : std::filesystem::path(config.QueueDirectory);
    return (root / ScopeFolderName(config)).string();
}

// Created once and kept, so every configuration and launch on this installation shares it.
std::string InstallationId() {
    std::string id = Engine::PreferenceStore::GetString(InstallationIdKey, "");
    if (id.empty()) {
        id = Engine::Guid::NewGuid().ToString('D');
        Engine::PreferenceStore::SetString(InstallationIdKey, id);
        // Saved at once rather than left to a later write, so that events already sent under this
        // id and those of the next launch agree.
        Engine::PreferenceStore::Save();
    }
    return id;
}

}  // namespace

AnalyticsSubsystem::AnalyticsSubsystem() = default;

AnalyticsSubsystem::~AnalyticsSubsystem() {
    // Normally done by Shutdown; a subsystem dropped without one must not leave a handler that
    // points at it.
    if (_wantsToQuitToken) Engine::Application::RemoveWantsToQuit(_wantsToQuitToken);
    AnalyticsLifecycleHook::Release(this);
}

void AnalyticsSubsystem::Initialize() {
    GameInstanceSubsystem::Initialize();
    if (Engine::Application::IsPlaying()) {
        AnalyticsLifecycleHook::Ensure(this);
        // The handler captures this and must be removed before the object dies. Token 0 means not
        // registered; the test keeps a repeated Initialize from adding a second handler.
        if (!_wantsToQuitToken) _wantsToQuitToken = Engine::Application::AddWantsToQuit([this] { return OnWantsToQuit(); });
    }
    if (const auto& pending = AnalyticsFacadeAccess::PendingConfig()) ApplyConfig(&*pending);
}

void AnalyticsSubsystem::Tick(float) {
    if (_client) _client->Tick(Engine::Time::UnscaledDeltaTime());
    // Runs after the client's tick, so a queue that empties in this frame lets the quit go through
    // in the same frame.
    TickQuitFlush();
}

void AnalyticsSubsystem::Shutdown() {
    if (_wantsToQuitToken) {
        Engine::Application::RemoveWantsToQuit(_wantsToQuitToken);
        // Zeroed so that the destructor does not remove the same token again.
        _wantsToQuitToken = 0;
    }
    HandleApplicationQuit();
    AnalyticsLifecycleHook::Release(this);
    GameInstanceSubsystem::Shutdown();
}

bool AnalyticsSubsystem::TryTrack(std::string_view name, const AnalyticsProperties* props, std::int32_t eventVersion) {
    return _client && _client->TryTrack(name, props, eventVersion);
}

void AnalyticsSubsystem::Track(std::string_view name, const AnalyticsProperties* props, std::int32_t eventVersion) {
    TryTrack(name, props, eventVersion);
}

bool AnalyticsSubsystem::TryTrackImmediate(std::string_view name, const AnalyticsProperties* props,
                                           std::int32_t eventVersion) {
    return _client && _client->TryTrackImmediate(name, props, eventVersion);
}

void AnalyticsSubsystem::TrackImmediate(std::string_view name, const AnalyticsProperties* props,
                                        std::int32_t eventVersion) {
    TryTrackImmediate(name, props, eventVersion);
}

void AnalyticsSubsystem::Flush() {
    if (_client) _client->Flush();
}

// The pointer is valid only while the current client lives: ApplyConfig and the quit path destroy
// the client, so callers should fetch it anew instead of keeping it.
AnalyticsBuffer* AnalyticsSubsystem::Buffer() { return _client ? &_client->Buffer() : nullptr; }

bool AnalyticsSubsystem::IsReady() const { return _client && _client->IsReady(); }

std::string AnalyticsSubsystem::SessionId() const { return _client ? _client->SessionId() : std::string(); }

bool AnalyticsSubsystem::Identify(std::string_view userId, const std::optional<std::string>& displayName) {
    return _client && _client->Identify(userId, displayName);
}

void AnalyticsSubsystem::SetSink(std::shared_ptr<IAnalyticsSink> sink) {
    if (_client) _client->SetSink(std::move(sink));
}

void AnalyticsSubsystem::DisposeClient() {
    if (!_client) return;
    // Released before disposing, so nothing reaches a half-disposed client.
    std::unique_ptr<AnalyticsClient> client = std::move(_client);
    client->Dispose();
}

// Each call starts from nothing: the old client is gone and both messages are cleared before the
// new configuration is looked at, so a refused configuration leaves no client rather than the
// previous one.
void AnalyticsSubsystem::ApplyConfig(const AnalyticsConfig* config) {
    DisposeClient();
    _configurationError.reset();
    _persistenceWarning.reset();
    // HandleApplicationQuit returns early while this is set; clearing it lets a later quit dispose
    // the client built below.
    _quitting = false;

    if (!config) {
        _configurationError = "missing_config";
        return;
    }
    const AnalyticsConfig copy = config->Copy();
    _quitFlushSeconds = copy.QuitFlushSeconds;

    const std::shared_ptr<IAnalyticsSink>& customSink = AnalyticsFacadeAccess::PendingSink();
    if (auto code = copy.Validate(customSink != nullptr)) {
        _configurationError = *code;
        Engine::Log::Warning("[Analytics] " + *code);
        return;
    }

    std::unique_ptr<IAnalyticsQueueStore> store;
    try {
        // The inner try covers the file store only: its failure costs persistence and becomes a
        // warning, while a failure in the outer block leaves no client at all.
        try {
            // Inside: a platform without digests (the web player) cannot name the folder either.
            store = std::make_unique<FileAnalyticsQueueStore>(QueueDirectoryFor(copy), copy.MaxQueueBytes);
        } catch (...) {
            const std::string typeName = TypeNameOf(std::current_exception());
            store = std::make_unique<MemoryAnalyticsQueueStore>();
            _persistenceWarning = typeName;
            Engine::Log::Warning("[Analytics] persistence unavailable: " + typeName);
        }

        const std::string installationId = InstallationId();
        std::shared_ptr<IAnalyticsSink> sink = customSink ? customSink : std::make_shared<HttpAnalyticsSink>(copy);
        _client = std::make_unique<AnalyticsClient>(copy, installationId, Engine::Application::Version(),
                                                    std::string(AnalyticsPlatform::Current()), std::move(sink),
                                                    std::move(store));

        // Identity set before the client existed is applied here, inside the outer try, so an
        // exception from it also ends in disposal and a configuration error.
        if (const auto& userId = AnalyticsFacadeAccess::PendingUserId())
            _client->Identify(*userId, AnalyticsFacadeAccess::PendingDisplayName());
    } catch (...) {
        // A store the client never took is still ours to release (its lock file above all).
        if (store) store->Dispose();
        DisposeClient();
        const std::string typeName = TypeNameOf(std::current_exception());
        _configurationError = typeName;
        Engine::Log::Warning("[Analytics] initialization failed: " + typeName);
    }
}

void AnalyticsSubsystem::HandleApplicationPause(bool paused) {
    if (_client) _client->SetPaused(paused);
}

void AnalyticsSubsystem::HandleApplicationQuit() {
    // Reached from Shutdown as well as from a quit; the flag makes the second arrival do nothing.
    if (_quitting) return;
    _quitting = true;
    DisposeClient();
}

// Returning false holds the quit back. Only the first request saves and flushes and sets the
// deadline; further ones while waiting neither restart the flush nor extend it. With a budget of 2
// seconds and a request at 100.0, the deadline is 102.0.
bool AnalyticsSubsystem::OnWantsToQuit() {
    if (_quitApproved || !_client || _quitFlushSeconds <= 0) return true;
    if (_quitDeadline < 0) {
        _client->Checkpoint();
        _client->Flush();
        _quitDeadline = Engine::Time::RealtimeSinceStartup() + _quitFlushSeconds;
    }
    return false;
}

void AnalyticsSubsystem::TickQuitFlush() {
    if (_quitDeadline < 0 || _quitApproved) return;
    // The wait ends when the queue is empty, the client is gone, the deadline has passed or the
    // buffer is paused. A paused buffer sends nothing, so waiting on it would only use up the
    // time.
    const bool hold = _client && _client->Buffer().PendingCount() != 0 &&
                      _client->Buffer().State() != AnalyticsBufferState::Paused &&
                      Engine::Time::RealtimeSinceStartup() < _quitDeadline;
    if (hold) return;
    // Set before Quit, so that OnWantsToQuit answers true if the new request asks the handlers
    // again.
    _quitApproved = true;
    Engine::Application::Quit();
}

}  // namespace RuRoviVevuzivad::Analytics
