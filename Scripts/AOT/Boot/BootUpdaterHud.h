// A second, inert component of the boot scene. It requires the BootUpdater on its object (adding
// it to an object without one adds the boot component first) and switches itself off when it
// wakes; it does nothing else. Main thread only.
#pragma once

#include "Engine/Objects/Component.h"
#include "Scripts/AOT/Boot/BootUpdater.h"

namespace Velmo::AOT {

class BootUpdaterHud : public Engine::Component {
public:
    using RequiredCompanions = Engine::Companions<BootUpdater>;

    BootUpdaterHud() = default;

protected:
    void Awake() override;
};

}  // namespace Velmo::AOT
