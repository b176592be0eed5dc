// Watches the boot components of every loaded scene for the player's exit status: entered (the
// boot's ready event came), stopped on a fatal error (its fatal event), or still booting.
// Construct before PlayerRunner::Run, so the first scene's boot component is seen before it starts;
// keep it alive for the run. Main thread only.
#pragma once

#include "Engine/Objects/Object.h"
#include "Engine/Util/Event.h"
#include "Player/PlayerRunner.h"

#include <vector>

namespace Velmo::AOT {
class BootUpdater;
}

namespace Velmo::Player {

class BootOutcomeWatch final : public BootWatch {
public:
    BootOutcomeWatch();
    ~BootOutcomeWatch() override;
    BootOutcomeWatch(const BootOutcomeWatch&) = delete;
    BootOutcomeWatch& operator=(const BootOutcomeWatch&) = delete;

    // FatalStatus when the boot's last word was a fatal stop, EnteredStatus when it was the entry,
    // BootingStatus before either.
    int StatusAtLimit() const override;
    bool Entered() const { return _entered; }
    bool Stopped() const { return _stopped; }

private:
    struct Watched {
        Engine::ObjectRef<Velmo::AOT::BootUpdater> boot;
        Engine::EventToken ready;
        Engine::EventToken fatal;
    };
    void WatchLoadedBootComponents();

    Engine::EventToken _sceneLoaded = 0;
    std::vector<Watched> _watched;
    bool _entered = false;
    bool _stopped = false;
};

}  // namespace Velmo::Player
