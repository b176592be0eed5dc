#include "Player/BootOutcomeWatch.h"

#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Scripts/AOT/Boot/BootUpdater.h"

#include <algorithm>

namespace Velmo::Player {

BootOutcomeWatch::BootOutcomeWatch() {
    // A scene's components exist when its loaded notification comes, and none has started yet.
    _sceneLoaded = Engine::SceneManager::SceneLoaded().Subscribe(
        [this](Engine::Scene, Engine::SceneLoadMode) { WatchLoadedBootComponents(); });
}

BootOutcomeWatch::~BootOutcomeWatch() {
    Engine::SceneManager::SceneLoaded().Unsubscribe(_sceneLoaded);
    for (Watched& w : _watched) {
        if (AOT::BootUpdater* boot = w.boot.Get()) {
            boot->OnReady.Unsubscribe(w.ready);
            boot->OnFatal.Unsubscribe(w.fatal);
        }
    }
}

int BootOutcomeWatch::StatusAtLimit() const {
    if (_stopped) return PlayerRunner::FatalStatus;
    return _entered ? PlayerRunner::EnteredStatus : PlayerRunner::BootingStatus;
}

void BootOutcomeWatch::WatchLoadedBootComponents() {
    for (AOT::BootUpdater* boot : Engine::FindAll<AOT::BootUpdater>(true)) {
        const bool known = std::any_of(_watched.begin(), _watched.end(),
                                       [boot](const Watched& w) { return w.boot.Get() == boot; });
        if (known) continue;
        Watched w{boot, 0, 0};
        // The later of the two tells how the boot ended: a skip after a stop enters the game, a
        // stop after the entry (the next scene fails) leaves the player on the boot screen.
        w.ready = boot->OnReady.Subscribe([this] { _entered = true, _stopped = false; });
        w.fatal = boot->OnFatal.Subscribe([this](const std::string&) { _stopped = true, _entered = false; });
        _watched.push_back(w);
    }
}

}  // namespace Velmo::Player
