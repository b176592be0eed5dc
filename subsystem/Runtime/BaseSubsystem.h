// BaseSubsystem: the common base of the four lifetime bases. It fixes the lifetime at construction
// (GetLifetime cannot be overridden) and keeps the framework's initialised mark.
// Only a class that declares its own public Tick(float) override (or has one between it and this
// base) is put on the tick list; inheriting the empty Tick here costs nothing per frame.
#pragma once

#include "subsystem/Runtime/ISubsystem.h"

namespace RuRoviVevuzivad::Subsystem {

namespace Internal {
struct SubsystemAccess;
}

class BaseSubsystem : public ISubsystem {
public:
    bool ShouldCreateSubsystem() override;
    // Marks the instance initialised.
    void Initialize() override;
    void Tick(float deltaTime) override;
    // Edit-mode ticking is an editor matter; the run-time framework never reads it.
    virtual bool TickInEditMode() const;
    // Clears the initialised mark.
    void Shutdown() override;
    SubsystemLifetime GetLifetime() const final { return _lifetime; }

protected:
    explicit BaseSubsystem(SubsystemLifetime lifetime) : _lifetime(lifetime) {}
    SubsystemLifetime Lifetime() const noexcept { return _lifetime; }

private:
    friend struct Internal::SubsystemAccess;

    const SubsystemLifetime _lifetime;
    bool _isInitialized = false;
};

}  // namespace RuRoviVevuzivad::Subsystem
