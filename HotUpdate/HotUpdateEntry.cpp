#include "HotUpdate/HotUpdateEntry.h"

#include "Engine/Code/TypeRegistrar.h"
#include "Engine/Log/Log.h"
#include "Engine/Objects/Component.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#if defined(VELMO_WEB_BACKEND_PROBE)
#include "Scripts/AOT/Boot/LanApiSettings.h"
#include "Scripts/AOT/Boot/LanHttp.h"
#endif

#if defined(VELMO_SAMPLE_FIRST_SCENE_ABORTS)
#include "Engine/Core/Application.h"

#include <algorithm>
#include <cstdlib>
#endif
#if defined(VELMO_SAMPLE_ENTRY_THROWS)
#include <stdexcept>
#endif
#if defined(VELMO_SAMPLE_CRASHES_AT_LOAD)
#include <csignal>
#endif

namespace {
ENGINE_ASSEMBLY(HotUpdateAssembly, "Velmo.HotUpdate");

#if defined(VELMO_SAMPLE_CRASHES_AT_LOAD)
// A release whose start-up code crashes as the module loads: the code runtime must refuse it and live.
[[maybe_unused]] const int crashAtLoad = (std::raise(SIGSEGV), 0);
#endif

// Says so when the lobby is up, so a player run shows where the boot ended.
class LobbyPresence : public Engine::Component {
protected:
#if defined(VELMO_SAMPLE_FIRST_SCENE_ABORTS)
    // A release whose first scene takes the process down while it loads, before the scene is up,
    // whenever the game's command line asks for it (so one release can also run healthy).
    void Awake() override {
        const auto& args = Engine::Application::CommandLineArgs();
        if (std::find(args.begin(), args.end(), "-sampleAbortInFirstScene") != args.end()) {
            Engine::Log::Info("[Lobby] aborting in the first scene");
            std::abort();
        }
    }
#endif
    void Start() override {
        Engine::Log::Info("[Lobby] scene loaded");
#if defined(VELMO_WEB_BACKEND_PROBE)
        // The web player's browser test: one backend call from the game code, as a real lobby
        // makes, through LanHttp with a maintenance-bypass token.
        using Velmo::AOT::LanHttp;
        LanHttp::SetMaintBypassOverride("web-probe-token");
        StartRoutine(LanHttp::Get(
            Velmo::AOT::LanApiSettings::ResolveJsonApiBaseUrl() + "/api/v1/ping",
            [](bool ok, int status, std::string body) {
                Engine::Log::Info("[Lobby] backend ok=" + std::to_string(ok ? 1 : 0) +
                                  " status=" + std::to_string(status) + " body=" + body);
            },
            5));
#endif
    }
};

void BuildLobby(Engine::Scene) {
    Engine::Entity::Create(Velmo::HotUpdate::HotUpdateEntry::LobbySceneName)->AddComponent<LobbyPresence>();
}
}  // namespace

namespace Velmo::HotUpdate {

void HotUpdateEntry::Start() {
#if defined(VELMO_SAMPLE_ENTRY_THROWS)
    // A release whose entry fails on every start.
    throw std::runtime_error("sample entry fails on purpose");
#endif
#if defined(VELMO_SAMPLE_SIGNED_RELEASE)
    Engine::Log::Info("[HotUpdateEntry] Start: signed release entered");
#else
    Engine::Log::Info("[HotUpdateEntry] Start: game module entered");
#endif
    Engine::SceneManager::RegisterSceneBuilder(LobbySceneName, BuildLobby);
}

}  // namespace Velmo::HotUpdate

ENGINE_TYPE(HotUpdateAssembly, Velmo::HotUpdate::HotUpdateEntry,
            ENGINE_STATIC_METHOD(Velmo::HotUpdate::HotUpdateEntry, Start))
