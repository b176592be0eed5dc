// The scheduler behind Engine::Routine: started routines ("tasks"), their wait conditions and the
// per-frame resume pass. Engine-internal: Component starts and stops through it, the frame loop
// calls ResumeDue (step 3) and the object layer stops a component's routines when it dies.
#pragma once

#include "Engine/Routines/Routine.h"

#include <cstddef>

namespace Engine::Internal {

class RoutineScheduler {
public:
    // Runs the routine's first step at once; owner must be a live component.
    static RoutineHandle Start(Component* owner, Routine::Handle routine);
    // Stops the routine if owner started it (any owner when owner is null).
    static void Stop(RoutineHandle handle, const Component* owner);
    // Stops every routine of a component; the component is not touched afterwards, so this is
    // safe while it is being destroyed.
    static void StopAllOwnedBy(Component* owner);
    static bool IsRunning(RoutineHandle handle);
    // Resumes, at most once each, the routines whose wait ended before this pass.
    static void ResumeDue();
    // Stops every routine (ResetForTests).
    static void StopAll();
    static std::size_t RunningCount();
};

}  // namespace Engine::Internal
