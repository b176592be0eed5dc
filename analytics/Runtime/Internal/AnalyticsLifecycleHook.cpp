/*
 * Keeps at most one live hook component, reached through a namespace-level object reference, and
 * forwards pause and quit to the subsystem recorded as its owner. Ensure records the owner,
 * Release clears it, and both notifications do nothing while no owner is set.
 */
#include "analytics/Runtime/Internal/AnalyticsLifecycleHook.h"

#include "analytics/Runtime/Internal/AnalyticsSubsystemAccess.h"

#include "Engine/Objects/Entity.h"

namespace RuRoviVevuzivad::Analytics::Internal {

namespace {
Engine::ObjectRef<AnalyticsLifecycleHook> instanceRef;  // _instance
}

AnalyticsLifecycleHook* AnalyticsLifecycleHook::Instance() { return instanceRef.Get(); }

void AnalyticsLifecycleHook::Ensure(AnalyticsSubsystem* owner) {
    if (!instanceRef.Get()) {
        Engine::Entity* host = Engine::Entity::Create("[AnalyticsLifecycleHook]");
        host->SetFlags(Engine::ObjectFlags::HiddenAndNeverSaved);
        Engine::KeepAcrossSceneLoads(host);
        instanceRef = host->AddComponent<AnalyticsLifecycleHook>();
    }
    instanceRef.Get()->_owner = owner;
}

void AnalyticsLifecycleHook::Release(AnalyticsSubsystem* owner) {
    AnalyticsLifecycleHook* hook = instanceRef.Get();
    // An owner that a later Ensure has replaced fails this test, so its late Release leaves the
    // newer owner's hook alone.
    if (!hook || hook->_owner != owner) return;
    hook->_owner = nullptr;
    instanceRef.Reset();
    Engine::Destroy(hook->Entity());
}

void AnalyticsLifecycleHook::OnPause(bool paused) {
    if (_owner) AnalyticsSubsystemAccess::HandleApplicationPause(*_owner, paused);
}

void AnalyticsLifecycleHook::OnQuit() {
    if (_owner) AnalyticsSubsystemAccess::HandleApplicationQuit(*_owner);
}

}  // namespace RuRoviVevuzivad::Analytics::Internal
