// ISubsystem: what the subsystem manager calls on every subsystem. Implement it through one of the
// lifetime bases (EngineSubsystem, GameInstanceSubsystem, WorldSubsystem, EditorSubsystem) and
// declare the class with SUBSYSTEM_DECLARE (SubsystemDeclaration.h); the manager then constructs,
// initialises, ticks and shuts it down on the main thread.
#pragma once

#include "subsystem/Runtime/SubsystemLifetime.h"

namespace RuRoviVevuzivad::Subsystem {

class ISubsystem {
public:
    virtual ~ISubsystem() = default;

    // Asked once on a freshly constructed instance; false discards it without any other call.
    virtual bool ShouldCreateSubsystem() { return true; }
    virtual void Initialize() = 0;
    // One frame step; deltaTime in seconds of game time.
    virtual void Tick(float deltaTime) {}
    virtual void Shutdown() = 0;
    virtual SubsystemLifetime GetLifetime() const = 0;

protected:
    ISubsystem() = default;
    ISubsystem(const ISubsystem&) = default;
    ISubsystem& operator=(const ISubsystem&) = default;
};

}  // namespace RuRoviVevuzivad::Subsystem
