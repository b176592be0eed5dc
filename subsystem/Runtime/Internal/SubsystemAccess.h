// Framework-only access to BaseSubsystem's initialised mark (derived classes cannot reach it).
#pragma once

#include "subsystem/Runtime/BaseSubsystem.h"

namespace RuRoviVevuzivad::Subsystem::Internal {

struct SubsystemAccess {
    static bool IsInitialized(const BaseSubsystem& subsystem) noexcept { return subsystem._isInitialized; }
    static void SetInitialized(BaseSubsystem& subsystem, bool value) noexcept { subsystem._isInitialized = value; }
};

}  // namespace RuRoviVevuzivad::Subsystem::Internal
