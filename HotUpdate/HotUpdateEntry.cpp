#include "HotUpdate/HotUpdateEntry.h"

#include "Engine/Code/TypeRegistrar.h"
#include "Engine/Log/Log.h"
#include "Engine/Objects/Component.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"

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
    void Start() override { Engine::Log::Info("[Lobby] scene loaded"); }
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
