// The boot scene's component that drives the start of the game: it waits for the packaged client
// configuration and the channel, fixes the server endpoints, asks the version service for the
// manifest, loads downloaded, cached or packaged hot-update code, updates the content catalogs,
// records the outcome in BootUpdateReport, then enters the game and loads the next scene. When the
// package trusts release keys (ReleaseVerification), an answer they do not verify is refused and the
// boot takes the offline fallback to the packaged baseline. A release that failed on this device
// (ReleaseHealth) is neither loaded nor downloaded again: the boot then enters with the packaged
// baseline, outcome "rolled_back". A stress-test client, and the web player unless told otherwise,
// skip the update and enter at once.
// It owns the boot settings (`config`), which the endpoint classes read while the boot scene is
// loaded: WebDsClientSettings finds this component among the loaded objects, inactive ones included.
// Listeners (the boot screen, the game code) subscribe to the four events; every event is raised on
// the main thread from within the component's routines. Owned by its entity; main thread only.
#pragma once

#include "Engine/Content/ContentHandle.h"
#include "Engine/Content/LoadedScene.h"
#include "Engine/Objects/Component.h"
#include "Engine/Routines/Routine.h"
#include "Engine/Util/Event.h"
#include "Scripts/AOT/Boot/HotUpdateRuntimeConfig.h"

#include <optional>
#include <string>
#include <string_view>

namespace Engine {
class SceneLoad;
}

namespace Velmo::AOT {

class BootUpdater : public Engine::Component {
public:
    BootUpdater();
    ~BootUpdater() override;
    BootUpdater(const BootUpdater&) = delete;
    BootUpdater& operator=(const BootUpdater&) = delete;

    // Settings, with the defaults until the boot scene stores others.
    HotUpdateRuntimeConfig config;
    // When true the update starts by itself after the bootstrap.
    bool runOnStart = true;

    // A status line (also written to the log with the "[BootUpdater] " prefix).
    Engine::Event<const std::string&> OnStatus;
    // Progress 0..1 and its stage: "code" (code download), "res" (content update), "scene" (next
    // scene load).
    Engine::Event<float, const std::string&> OnProgress;
    // The text of a fatal stop; the component then stays in the boot scene.
    Engine::Event<const std::string&> OnFatal;
    // The hot-update entry method has run.
    Engine::Event<> OnReady;

    HotUpdateRuntimeConfig& Config() noexcept { return config; }
    const HotUpdateRuntimeConfig& Config() const noexcept { return config; }
    bool IsEntering() const noexcept { return _entering; }
    // Download address of the full package, set by a full-package stop; "" otherwise.
    const std::string& FullPackageUrl() const noexcept { return _fullPackageUrl; }
    // Not entering and not blocked by a forced full-package update.
    bool CanSkip() const noexcept { return !_entering && !_forceUpdateBlocked; }
    bool IsWebRuntime() const;
    // Always false: this build has no dedicated-server boot.
    bool IsDedicatedServerRuntime() const noexcept { return false; }
    // A stress-test client, or the web player while skipHotUpdateOnWeb is set.
    bool ShouldAutoSkipHotUpdate() const;
    // Holds the next scene's activation until AllowSceneActivation (the boot screen calls it when
    // it wakes; a load already started keeps the hold it started with).
    void DeferSceneActivation() noexcept { _deferSceneActivation = true; }
    // Releases the held next scene.
    void AllowSceneActivation();

    // "" for empty; otherwise without its trailing '/' characters. White space is left alone.
    static std::string TrimSlash(std::string_view text);

    // The backend API base, else the configured server origin, else the built-in default when the
    // settings name no server, else the settings' serverBaseUrl (trimmed).
    std::string EffectiveServerBaseUrl() const;
    // (Re)starts the update; does nothing while entering. Clears the full-package block, the skip
    // request and FullPackageUrl, and stops the routine started before.
    void BeginUpdate();
    // Gives up the remote update and enters with the packaged code; does nothing while entering or
    // while a full-package stop blocks the update.
    void SkipAndEnterGame();

protected:
    void Start() override;

    // "[BootUpdater] " + text at information level, then OnStatus with the bare text.
    void Report(std::string_view text);
    // "[BootUpdater] " + text at error level, then OnFatal with the bare text. The caller ends its
    // routine right after.
    void Fail(std::string_view text);
    // FullPackageUrl = url ("" for none), then Fail(text).
    void FailFullPackage(std::string_view text, std::optional<std::string_view> url);

private:
    Engine::Routine BootstrapThenStart();
    void PersistServerBaseUrl();
    Engine::Routine RunUpdateRoutine();
    // The outcome is set when the baseline loads: "failed_baseline", or "rolled_back" for a release
    // set aside on this device.
    Engine::Routine EnterWithBaselineOrStop(std::string reason, std::string outcome = "failed_baseline");
    Engine::Routine EnterGame(bool requireHotUpdateAssembly);
    void TryActivateCatalogScene();
    static bool IsSceneInPlayerBuild(std::string_view sceneName);
    static void DestroyEventSystemsInLoadedScenes();

    Engine::RoutineHandle _running;
    bool _entering = false;
    bool _skipRequested = false;
    bool _deferSceneActivation = false;
    bool _forceUpdateBlocked = false;
    // Borrowed: the scene manager owns the operation for the life of the process.
    Engine::SceneLoad* _pendingScene = nullptr;
    Engine::ContentHandle<Engine::LoadedScene> _pendingCatalogScene;
    bool _catalogSceneHeld = false;
    bool _catalogSceneActivated = false;
    std::string _fullPackageUrl;
};

}  // namespace Velmo::AOT
