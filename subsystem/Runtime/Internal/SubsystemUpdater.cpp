/*
 * Keeps at most one remembered driver: the start-up hook builds it, and its destruction clears the
 * reference so that a later start-up run can build another.
 */
#include "subsystem/Runtime/Internal/SubsystemUpdater.h"

#include "Engine/Core/Time.h"
#include "Engine/Log/Log.h"
#include "Engine/Objects/Entity.h"
#include "subsystem/Runtime/SubsystemManager.h"

namespace RuRoviVevuzivad::Subsystem::Internal {

namespace {
Engine::ObjectRef<SubsystemUpdater> instanceRef;  // _instance
}

ENGINE_STARTUP_HOOK(SubsystemUpdater, CreateUpdater, StartupStage::AfterFirstScene);

SubsystemUpdater* SubsystemUpdater::Instance() { return instanceRef.Get(); }

void SubsystemUpdater::CreateUpdater() {
    // A repeated start-up run keeps the live driver; a second one would run the tick pass twice
    // per frame.
    if (instanceRef.Get()) return;
    Engine::Entity* host = Engine::Entity::Create("[SubsystemUpdater]");
    host->SetFlags(Engine::ObjectFlags::HiddenAndNeverSaved);
    instanceRef = host->AddComponent<SubsystemUpdater>();
    Engine::KeepAcrossSceneLoads(host);
    Engine::Log::Info("[SubsystemUpdater] Created - Driving runtime subsystems");
}

void SubsystemUpdater::Update() { SubsystemManager::TickNonEditorSubsystems(Engine::Time::DeltaTime()); }

void SubsystemUpdater::OnDestroy() {
    // Another instance being destroyed must not clear the reference to the live driver.
    if (instanceRef.Get() == this) instanceRef.Reset();
}

}  // namespace RuRoviVevuzivad::Subsystem::Internal
