// The manager's process-lifetime state, shared by SubsystemManager.cpp and the lazy sequences, and
// readable by tests. Main thread only.
#pragma once

#include "Engine/Objects/Scene.h"
#include "Engine/Profiling/ProfilerMarker.h"
#include "Engine/Util/Event.h"
#include "subsystem/Runtime/BaseSubsystem.h"
#include "subsystem/Runtime/Internal/SubsystemDiscovery.h"
#include "subsystem/Runtime/SubsystemRegistry.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace RuRoviVevuzivad::Subsystem::Internal {

// One tick-list entry; everything the pass needs is computed when the entry is made.
struct TickableEntry {
    std::shared_ptr<ISubsystem> Subsystem;
    RuRoviVevuzivad::Subsystem::BaseSubsystem* BaseSubsystem;  // null when not derived from it
    SubsystemLifetime Lifetime;
    Engine::ProfilerMarker Marker;
};

using WorldList = std::vector<std::shared_ptr<ISubsystem>>;

struct SubsystemManagerState {
    SubsystemRegistry _subsystems;
    // Scene -> its world subsystems in creation order; scenes in the order their lists were made.
    std::vector<std::pair<Engine::Scene, WorldList>> _worldSubsystems;
    std::vector<TickableEntry> _tickableSubsystems;
    Engine::ProfilerMarker _tickNonEditorMarker{"SubsystemManager.TickNonEditor"};
    std::vector<DiscoveredSubsystem> _subsystemTypes;  // discovery order
    bool _isInitialized = false;
    bool _isQuitting = false;
    bool _editorSubsystemsInitialized = false;
    bool _engineSubsystemsInitialized = false;
    bool _typesScanned = false;
    std::string _subsystemAssemblyName;

    // Subsystems are being created (start-up run or scene load); a quit arriving meanwhile is held
    // in _quitDeferred until the creating call has finished its current step.
    bool _isCreating = false;
    bool _quitDeferred = false;

    // Subscriptions to the engine's scene and quit notifications (0 = not attached).
    Engine::EventToken sceneLoadedToken = 0;
    Engine::EventToken sceneUnloadedToken = 0;
    Engine::EventToken quittingToken = 0;

    const WorldList* FindWorldList(Engine::Scene scene) const;
};

SubsystemManagerState& ManagerState();

}  // namespace RuRoviVevuzivad::Subsystem::Internal
