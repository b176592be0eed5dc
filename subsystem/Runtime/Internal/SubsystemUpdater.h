// SubsystemUpdater: the hidden per-frame driver of the subsystem framework. The after-first-scene
// start-up stage creates one (CreateUpdater) on an object that survives scene loads; each frame it
// hands the scaled frame delta to the manager's tick pass. Destroying its object stops ticking
// until the start-up stage runs again. Main thread only.
#pragma once

#include "Engine/Core/Application.h"
#include "Engine/Objects/Component.h"

namespace RuRoviVevuzivad::Subsystem::Internal {

class SubsystemUpdater final : public Engine::Component {
public:
    // The live driver, or null.
    static SubsystemUpdater* Instance();

protected:
    void Update() override;
    void OnDestroy() override;

private:
    ENGINE_STARTUP_HOOK_DECL(CreateUpdater);
};

}  // namespace RuRoviVevuzivad::Subsystem::Internal
