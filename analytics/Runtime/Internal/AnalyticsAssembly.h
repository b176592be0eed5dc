// The analytics library's own assembly in the reflection registry. It references the subsystem
// framework, so the framework's discovery scans it and finds AnalyticsSubsystem.
#pragma once

#include "Engine/Code/TypeRegistrar.h"

namespace RuRoviVevuzivad::Analytics::Internal {

ENGINE_ASSEMBLY(AnalyticsAssembly, "RuRoviVevuzivad.Analytics", "RuRoviVevuzivad.Subsystem");

}  // namespace RuRoviVevuzivad::Analytics::Internal
