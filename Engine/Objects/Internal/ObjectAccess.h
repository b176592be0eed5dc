// The object registry behind Entity and Component: ids and liveness, creation order, waking,
// starting, updating, destroying and the application broadcasts. Engine-internal: the frame loop
// (Application), the scene manager and the routine scheduler call it.
#pragma once

#include "Engine/Objects/Scene.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace Engine {
class Object;
class Component;
class Entity;
}  // namespace Engine

namespace Engine::Internal {

struct ObjectAccess {
    // Liveness bookkeeping, from Object's constructor and destructor.
    static std::int32_t Register(Object* object);
    static void Unregister(Object* object);

    // Step 4 of a frame: Start for components due to start, then Update.
    static void StartAndUpdate();
    // Step 5: destroys requested with Destroy (and those they request in turn).
    static void ProcessPendingDestroys();

    // While a scene builder runs, new objects go into that scene and their components wake only
    // at EndSceneBuild, all of them before any starts.
    static void BeginSceneBuild(Scene scene);
    static void EndSceneBuild();
    static bool IsBuilding();
    static Scene BuildingScene();

    // Destroys every object of the scene at once (OnDestroy, routines stop).
    static void DestroySceneObjects(Scene scene);
    static std::vector<Entity*> ObjectsInScene(Scene scene);
    // Destroys everything (ResetForTests).
    static void DestroyAll();

    static void BroadcastPause(bool paused);
    static void BroadcastFocus(bool focused);
    static void BroadcastQuit();

    static void RoutineStarted(Component* owner);
    static void RoutineEnded(Component* owner);

    // Used by Entity and Component.
    static void Attach(Entity* object, Component* component);
    static void Activate(Entity* object);
    static void DestroyNow(Object* object);
    static void DestroyLater(Object* object);
    static Scene SceneForNewObject();
    static void MoveToScene(Entity* object, Scene scene);
    static Entity* AddObject(std::unique_ptr<Entity> object);
    // Engine-owned objects that are neither entities nor components (textures, sprites): kept
    // until destroyed; DestroyNow frees them.
    static Object* AddAsset(std::unique_ptr<Object> asset);
    static Entity* Find(std::string_view name);
    static const std::vector<Component*>& Components();
    static bool IsAlive(const Object* object);
    static bool IsAliveId(std::int32_t instanceId);

private:
    template <typename Deliver>
    static void Broadcast(Deliver deliver);
    static void Wake(Component* component);
    static void Retire(Component* component);
    static void Unlink(Component* component);
    static void CompactComponents();
    static bool InBuildingScene(const Entity* object);
};

}  // namespace Engine::Internal
