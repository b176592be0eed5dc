/*
 * Supplies the behaviour a subsystem has when it overrides nothing, then registers the framework's
 * types with its assembly. By default creation is allowed, ticks do nothing and edit-mode ticking
 * is off. Initialize and Shutdown share one flag, set by the first and cleared by the second.
 */
#include "subsystem/Runtime/BaseSubsystem.h"

#include "subsystem/Runtime/EditorSubsystem.h"
#include "subsystem/Runtime/EngineSubsystem.h"
#include "subsystem/Runtime/GameInstanceSubsystem.h"
#include "subsystem/Runtime/Internal/SubsystemAssembly.h"
#include "subsystem/Runtime/SubsystemAttribute.h"
#include "subsystem/Runtime/SupersedesAttribute.h"
#include "subsystem/Runtime/WorldSubsystem.h"

namespace RuRoviVevuzivad::Subsystem {

bool BaseSubsystem::ShouldCreateSubsystem() { return true; }
// An override that neither calls this nor sets the flag itself leaves the subsystem marked as not
// initialized.
void BaseSubsystem::Initialize() { _isInitialized = true; }
void BaseSubsystem::Tick(float) {}
bool BaseSubsystem::TickInEditMode() const { return false; }
void BaseSubsystem::Shutdown() { _isInitialized = false; }

}  // namespace RuRoviVevuzivad::Subsystem

// The framework's public declaration types, as its assembly lists them.
using RuRoviVevuzivad::Subsystem::Internal::SubsystemAssembly;
// Each entry names its direct parent only: EditorSubsystem, for example, reaches ISubsystem
// through BaseSubsystem. The two attribute types are listed without a base.
ENGINE_TYPE(SubsystemAssembly, RuRoviVevuzivad::Subsystem::ISubsystem, Engine::Interface())
ENGINE_TYPE(SubsystemAssembly, RuRoviVevuzivad::Subsystem::BaseSubsystem, Engine::Abstract(),
            Engine::Implements<RuRoviVevuzivad::Subsystem::ISubsystem>())
ENGINE_TYPE(SubsystemAssembly, RuRoviVevuzivad::Subsystem::EditorSubsystem, Engine::Abstract(),
            Engine::Base<RuRoviVevuzivad::Subsystem::BaseSubsystem>())
ENGINE_TYPE(SubsystemAssembly, RuRoviVevuzivad::Subsystem::EngineSubsystem, Engine::Abstract(),
            Engine::Base<RuRoviVevuzivad::Subsystem::BaseSubsystem>())
ENGINE_TYPE(SubsystemAssembly, RuRoviVevuzivad::Subsystem::GameInstanceSubsystem, Engine::Abstract(),
            Engine::Base<RuRoviVevuzivad::Subsystem::BaseSubsystem>())
ENGINE_TYPE(SubsystemAssembly, RuRoviVevuzivad::Subsystem::WorldSubsystem, Engine::Abstract(),
            Engine::Base<RuRoviVevuzivad::Subsystem::BaseSubsystem>())
ENGINE_TYPE(SubsystemAssembly, RuRoviVevuzivad::Subsystem::SubsystemAttribute)
ENGINE_TYPE(SubsystemAssembly, RuRoviVevuzivad::Subsystem::SupersedesAttribute)
