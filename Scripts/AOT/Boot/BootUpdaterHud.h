// A second, inert component of the boot scene. It belongs on the object that carries the
// BootUpdater and switches itself off when it wakes; it does nothing else. Main thread only.
#pragma once

#include "Engine/Objects/Component.h"

namespace Velmo::AOT {

class BootUpdaterHud : public Engine::Component {
public:
    BootUpdaterHud() = default;

protected:
    void Awake() override;
};

}  // namespace Velmo::AOT
