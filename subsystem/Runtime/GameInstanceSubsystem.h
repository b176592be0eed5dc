// GameInstanceSubsystem: base of subsystems with the GameInstance lifetime (one instance per start-up run).
#pragma once

#include "subsystem/Runtime/BaseSubsystem.h"

namespace RuRoviVevuzivad::Subsystem {

class GameInstanceSubsystem : public BaseSubsystem {
protected:
    GameInstanceSubsystem() : BaseSubsystem(SubsystemLifetime::GameInstance) {}
};

}  // namespace RuRoviVevuzivad::Subsystem
