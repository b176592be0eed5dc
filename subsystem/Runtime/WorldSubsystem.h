// WorldSubsystem: base of subsystems with the World lifetime (one instance per loaded scene).
#pragma once

#include "subsystem/Runtime/BaseSubsystem.h"

namespace RuRoviVevuzivad::Subsystem {

class WorldSubsystem : public BaseSubsystem {
protected:
    WorldSubsystem() : BaseSubsystem(SubsystemLifetime::World) {}
};

}  // namespace RuRoviVevuzivad::Subsystem
