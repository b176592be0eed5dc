#include "Scripts/AOT/Boot/BootUpdateReport.h"

#include "Engine/Core/Time.h"
#include "Scripts/AOT/Boot/ReleaseHealth.h"

namespace Velmo::AOT {

namespace {

struct ReportState {
    bool hasResult = false;
    std::string outcome;
    std::string reason;
    bool neededCode = false;
    bool neededRes = false;
    float startedAt = -1.0f;
    float enteredAt = -1.0f;
    float sceneLoadedAt = -1.0f;
};

ReportState& State() {
    static ReportState state;
    return state;
}

float Now() { return Engine::Time::RealtimeSinceStartup(); }

}  // namespace

ENGINE_STARTUP_HOOK(BootUpdateReport, ResetStatics, Engine::StartupStage::Registration);

// Assigning a fresh struct also clears hasResult, which lets a new outcome be accepted.
void BootUpdateReport::ResetStatics() { State() = ReportState{}; }

bool BootUpdateReport::HasResult() { return State().hasResult; }
const std::string& BootUpdateReport::Outcome() { return State().outcome; }
const std::string& BootUpdateReport::Reason() { return State().reason; }
bool BootUpdateReport::NeededCode() { return State().neededCode; }
bool BootUpdateReport::NeededRes() { return State().neededRes; }
float BootUpdateReport::StartedAt() { return State().startedAt; }
float BootUpdateReport::EnteredAt() { return State().enteredAt; }
float BootUpdateReport::SceneLoadedAt() { return State().sceneLoadedAt; }

void BootUpdateReport::SetOutcome(const std::optional<std::string>& outcome,
                                  const std::optional<std::string>& reason) {
    ReportState& s = State();
    // Callers rely on this: a manual skip records its outcome first, and the fallback it then runs
    // cannot replace it.
    if (s.hasResult) return;
    s.hasResult = true;
    s.outcome = outcome.value_or("");
    s.reason = reason.value_or("");
}

void BootUpdateReport::MarkStart() {
    ReportState& s = State();
    if (s.startedAt < 0) s.startedAt = Now();
}

// Unlike the outcome, the last call wins.
void BootUpdateReport::MarkNeeds(bool code, bool res) {
    State().neededCode = code;
    State().neededRes = res;
}

void BootUpdateReport::MarkEntered() { State().enteredAt = Now(); }
void BootUpdateReport::MarkSceneLoaded() {
    State().sceneLoadedAt = Now();
    // The entry returned and its first scene is up: the launch of a downloaded release has proven
    // itself.
    if (State().enteredAt >= 0) ReleaseHealth::MarkHealthy();
}

}  // namespace Velmo::AOT
