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

namespace {
ENGINE_ASSEMBLY(HotUpdateAssembly, "Velmo.HotUpdate");

// Says so when the lobby is up, so a player run shows where the boot ended.
class LobbyPresence : public Engine::Component {
protected:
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
    Engine::Log::Info("[HotUpdateEntry] Start: game module entered");
    Engine::SceneManager::RegisterSceneBuilder(LobbySceneName, BuildLobby);
}

}  // namespace Velmo::HotUpdate

ENGINE_TYPE(HotUpdateAssembly, Velmo::HotUpdate::HotUpdateEntry,
            ENGINE_STATIC_METHOD(Velmo::HotUpdate::HotUpdateEntry, Start))
