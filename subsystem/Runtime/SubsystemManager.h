// SubsystemManager: owns every subsystem instance. The engine's start-up runs
// InitializeRuntimeSubsystems before the first scene (discovery once per process, then the engine
// and game-instance subsystems by ascending priority); scene notifications create and shut down
// world subsystems; the hidden SubsystemUpdater ticks every subsystem that overrides Tick once per
// frame; the application-quitting notification shuts everything down, also when it comes during
// start-up (a quit requested from an Initialize takes effect once that Initialize has returned, and
// nothing more is created). A second start-up run in the same process replaces the game-instance
// and world subsystems and keeps the engine ones.
// Lookups never create anything; a failed one returns null/false and logs (Has<T> and the
// enumerations stay silent). Returned pointers are borrowed: valid until that subsystem's lifetime
// ends (quit, the next start-up run, or its scene's unload). Main thread only.
#pragma once

#include "Engine/Core/Application.h"
#include "Engine/Objects/Scene.h"
#include "subsystem/Runtime/ISubsystem.h"
#include "subsystem/Runtime/SubsystemLifetime.h"
#include "subsystem/Runtime/SubsystemRegistry.h"
#include "subsystem/Runtime/SubsystemSequence.h"
#include "subsystem/Runtime/WorldSubsystem.h"

#include <string>
#include <type_traits>
#include <typeindex>

namespace RuRoviVevuzivad::Subsystem {

namespace Internal {
struct SubsystemManagerAccess;
class SubsystemUpdater;
}

class SubsystemManager {
public:
    // The engine or game-instance subsystem registered under exactly T, or null (logged).
    template <class T>
    static T* Get() {
        static_assert(std::is_base_of_v<ISubsystem, T>, "T must implement ISubsystem");
        if (ISubsystem* found = FindRegistered(typeid(T))) return dynamic_cast<T*>(found);
        ReportMissing(typeid(T), std::is_base_of_v<WorldSubsystem, T>);
        return nullptr;
    }
    template <class T>
    static bool TryGet(T*& subsystem) {
        subsystem = Get<T>();
        return subsystem != nullptr;
    }
    // Whether exactly T is registered; never logs.
    template <class T>
    static bool Has() {
        static_assert(std::is_base_of_v<ISubsystem, T>, "T must implement ISubsystem");
        return FindRegistered(typeid(T)) != nullptr;
    }

    // The first world subsystem of the active scene whose class is T or derives from T.
    template <class T>
    static T* GetWorldSubsystem() {
        static_assert(std::is_base_of_v<ISubsystem, T>, "T must implement ISubsystem");
        Engine::Scene scene;
        if (!TryGetActiveScene(scene)) {
            ReportNoActiveScene(typeid(T));
            return nullptr;
        }
        return GetWorldSubsystem<T>(scene);
    }
    // The first subsystem of that scene's list whose class is T or derives from T, or null (logged).
    // Only asks whether the scene is valid and has a list, not whether it is still loaded.
    template <class T>
    static T* GetWorldSubsystem(Engine::Scene scene) {
        static_assert(std::is_base_of_v<ISubsystem, T>, "T must implement ISubsystem");
        ISubsystem* found = nullptr;
        if (TryFindWorldSubsystemInScene(scene, [](ISubsystem* s) { return dynamic_cast<T*>(s) != nullptr; }, found))
            return dynamic_cast<T*>(found);
        ReportMissingInScene(typeid(T), scene);
        return nullptr;
    }
    template <class T>
    static bool TryGetWorldSubsystem(T*& subsystem) {
        subsystem = GetWorldSubsystem<T>();
        return subsystem != nullptr;
    }
    template <class T>
    static bool TryGetWorldSubsystem(Engine::Scene scene, T*& subsystem) {
        subsystem = GetWorldSubsystem<T>(scene);
        return subsystem != nullptr;
    }

    // The registry itself, read-only and live (never contains world subsystems).
    static const SubsystemRegistry& GetAllSubsystems();
    static SubsystemSequence GetSubsystemsByLifetime(SubsystemLifetime lifetime);
    static WorldSubsystemSequence EnumerateWorldSubsystems();

private:
    friend struct Internal::SubsystemManagerAccess;
    friend class Internal::SubsystemUpdater;

    ENGINE_STARTUP_HOOK_DECL(InitializeRuntimeSubsystems);
    static void ResetRuntimeState();
    static void ScanSubsystemTypes();
    static void InitializeSubsystems(SubsystemLifetime lifetime);
    static void CreateWorldSubsystemsForScene(Engine::Scene scene);
    static void ShutdownSubsystems(SubsystemLifetime lifetime);
    static void OnSceneLoaded(Engine::Scene scene);
    static void OnSceneUnloaded(Engine::Scene scene);
    static void HandleApplicationQuitting();
    static void ShutdownForQuit();
    static void FinishDeferredQuit();
    static void TickNonEditorSubsystems(float deltaTime);
    static void AddTickable(const std::shared_ptr<ISubsystem>& subsystem);
    static void RemoveTickable(const ISubsystem* subsystem);
    static bool IsTickable(const Engine::Type& type);
    static void Log(const std::string& message);

    using WorldMatch = bool (*)(ISubsystem*);
    static ISubsystem* FindRegistered(std::type_index type);
    static bool TryGetActiveScene(Engine::Scene& scene);
    static bool TryFindWorldSubsystemInScene(Engine::Scene scene, WorldMatch match, ISubsystem*& subsystem);
    static void ReportMissing(std::type_index type, bool isWorldType);
    static void ReportNoActiveScene(std::type_index type);
    static void ReportMissingInScene(std::type_index type, Engine::Scene scene);
};

}  // namespace RuRoviVevuzivad::Subsystem
