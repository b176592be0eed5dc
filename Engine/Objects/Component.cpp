/*
 * Ties routines to their component by passing itself to the scheduler as owner on each start and
 * stop.
 */
#include "Engine/Objects/Component.h"

#include "Engine/Log/Log.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Routines/Internal/RoutineScheduler.h"

namespace Engine {

Component::~Component() = default;

// Also false while no entity is set yet, so it may be called from a component's constructor.
bool Component::IsRunning() const noexcept { return _enabled && _entity && _entity->IsActiveInTree(); }

RoutineHandle Component::StartRoutine(Routine routine) {
    if (_destroyed) {
        // A routine must never outlive its owner, so a dying component cannot take new ones.
        Log::Error("[Routine] cannot start a routine on destroyed component of '" +
                   (_entity ? _entity->Name() : std::string()) + "'");
        return {};
    }
    return Internal::RoutineScheduler::Start(this, routine.Release());
}

void Component::StopRoutine(RoutineHandle handle) {
    if (handle.IsValid()) Internal::RoutineScheduler::Stop(handle, this);
}

void Component::StopAllRoutines() {
    // With a count of zero the scheduler is not called at all.
    if (_routineCount != 0) Internal::RoutineScheduler::StopAllOwnedBy(this);
}

}  // namespace Engine
