// The static record of how this process's boot update ended and when its milestones were reached.
// Written by the boot flow and the entry into the game, read by the telemetry host and the game
// code. The first outcome set wins until the registration-stage reset. Moments are seconds since
// start-up on the engine's real-time clock, -1 until stamped. Main thread only; no lock.
#pragma once

#include "Engine/Core/Application.h"

#include <optional>
#include <string>

namespace Velmo::AOT {

class BootUpdateReport {
public:
    static bool HasResult();
    static const std::string& Outcome();
    static const std::string& Reason();
    static bool NeededCode();
    static bool NeededRes();
    static float StartedAt();
    static float EnteredAt();
    static float SceneLoadedAt();

    // Ignored once an outcome is set; a null outcome or reason is stored as "".
    static void SetOutcome(const std::optional<std::string>& outcome, const std::optional<std::string>& reason);
    // Stamps StartedAt only while it is unset, so the first call after a reset counts.
    static void MarkStart();
    static void MarkNeeds(bool code, bool res);
    // These two overwrite an earlier stamp. The scene-loaded stamp after the entry also marks the
    // launch of a downloaded release healthy (ReleaseHealth).
    static void MarkEntered();
    static void MarkSceneLoaded();

private:
    ENGINE_STARTUP_HOOK_DECL(ResetStatics);
};

}  // namespace Velmo::AOT
