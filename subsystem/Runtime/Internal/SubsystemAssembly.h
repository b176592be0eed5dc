// The framework's own assembly in the reflection registry: the one that defines ISubsystem.
#pragma once

#include "Engine/Code/TypeRegistrar.h"

namespace RuRoviVevuzivad::Subsystem::Internal {

ENGINE_ASSEMBLY(SubsystemAssembly, "RuRoviVevuzivad.Subsystem");

}  // namespace RuRoviVevuzivad::Subsystem::Internal
