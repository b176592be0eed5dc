// EngineSubsystem: base of subsystems with the Engine lifetime (one instance per process).
#pragma once

#include "subsystem/Runtime/BaseSubsystem.h"

namespace RuRoviVevuzivad::Subsystem {

class EngineSubsystem : public BaseSubsystem {
protected:
    EngineSubsystem() : BaseSubsystem(SubsystemLifetime::Engine) {}
};

}  // namespace RuRoviVevuzivad::Subsystem
