// The one hidden, scene-surviving object of the process that passes the engine's pause, resume
// and quit notifications to the analytics subsystem that owns it. The subsystem calls Ensure when
// it starts and Release when it shuts down; only the current owner's Release destroys the object.
// Main thread only.
#pragma once

#include "Engine/Objects/Component.h"

namespace RuRoviVevuzivad::Analytics {

class AnalyticsSubsystem;

namespace Internal {

class AnalyticsLifecycleHook final : public Engine::Component {
public:
    // Creates the hook object when there is none alive; in every case owner becomes its owner.
    static void Ensure(AnalyticsSubsystem* owner);
    // Clears and destroys the hook when owner is its owner; otherwise nothing.
    static void Release(AnalyticsSubsystem* owner);
    // The live hook, or null.
    static AnalyticsLifecycleHook* Instance();

    AnalyticsSubsystem* Owner() const noexcept { return _owner; }

protected:
    void OnPause(bool paused) override;
    void OnQuit() override;

private:
    AnalyticsSubsystem* _owner = nullptr;
};

}  // namespace Internal
}  // namespace RuRoviVevuzivad::Analytics
