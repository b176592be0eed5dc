// Reaches the manager's framework-internal entry points from the benchmark and tests, without
// making them part of the public API.
#pragma once

#include "subsystem/Runtime/SubsystemManager.h"

namespace RuRoviVevuzivad::Subsystem::Internal {

struct SubsystemManagerAccess {
    static void TickNonEditorSubsystems(float deltaTime) { SubsystemManager::TickNonEditorSubsystems(deltaTime); }
    static bool IsTickable(const Engine::Type& type) { return SubsystemManager::IsTickable(type); }
};

}  // namespace RuRoviVevuzivad::Subsystem::Internal
