// Engine::Component: behaviour attached to an entity. The engine calls the virtual callbacks:
// Awake once when the component wakes (at once when added to an active object outside a scene
// build; with all of its scene's components, before any Start, when its scene loads; when its
// inactive object is first activated), Start once before its first Update, Update once per frame
// while its object is active and it is enabled, OnDestroy when it is destroyed after having woken,
// and the application's pause, focus and quit notifications while it is awake and its object active.
// An exception thrown by a callback is logged as an exception and the frame goes on.
// Components are created by Entity::AddComponent and owned by their object. Main thread only.
#pragma once

#include "Engine/Objects/Object.h"
#include "Engine/Routines/Routine.h"

#include <cstdint>

namespace Engine {

class Entity;
namespace Internal {
struct ObjectAccess;
}

// A component that cannot work without others on its object declares them with a member alias:
//     using RequiredCompanions = Engine::Companions<BootUpdater>;
// Entity::AddComponent then first adds every listed type the object lacks (each default-constructed,
// with its own companions). A derived component inherits the declaration; one that declares its
// own list replaces it, so it names the base's companions again. Cycles are not allowed.
template <typename... Ts>
struct Companions {};

class Component : public Object {
public:
    ~Component() override;

    // The object the component belongs to; never null while the component lives.
    Engine::Entity* Entity() const noexcept { return _entity; }
    bool Enabled() const noexcept { return _enabled; }
    void SetEnabled(bool enabled) noexcept { _enabled = enabled; }
    // Enabled and its object active.
    bool IsRunning() const noexcept;

    // Starts a routine owned by this component; its first step runs before this returns. An empty
    // routine gives an empty handle.
    RoutineHandle StartRoutine(Routine routine);
    // Stops one of this component's routines (nothing for an empty, ended or foreign handle).
    void StopRoutine(RoutineHandle handle);
    void StopAllRoutines();

protected:
    Component() = default;

    virtual void Awake() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void OnDestroy() {}
    virtual void OnPause(bool paused) {}
    virtual void OnFocusChanged(bool focused) {}
    virtual void OnQuit() {}

private:
    friend struct Internal::ObjectAccess;
    friend class Engine::Entity;

    Engine::Entity* _entity = nullptr;
    bool _enabled = true;
    bool _awoken = false;
    bool _started = false;
    bool _destroyPending = false;
    bool _destroyed = false;
    std::uint32_t _routineCount = 0;
    std::uint32_t _slot = 0;  // index in the registry's creation-order list
};

}  // namespace Engine
