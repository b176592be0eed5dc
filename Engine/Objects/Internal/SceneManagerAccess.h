// The scene registry behind SceneManager and Scene: scene records, the load queue, the first
// scene of start-up. Engine-internal: Application and the object registry call it.
#pragma once

#include "Engine/Objects/Scene.h"
#include "Engine/Objects/SceneManager.h"

#include <cstdint>
#include <string>

namespace Engine::Internal {

struct SceneRecord {
    std::string name;
    std::string path;
    std::int32_t buildIndex = -1;
    bool loaded = false;
    bool unloaded = false;
};

struct SceneManagerAccess {
    // Null for handle 0 or an unknown handle. Records are kept after unload.
    static const SceneRecord* Record(std::int32_t handle);
    // Where a new object goes outside a scene build: the active scene, created ("Untitled") when
    // nothing is loaded yet, so objects can exist before start-up in tests.
    static Scene ActiveSceneOrCreate();
    static Scene KeptObjectsScene();

    // Start-up: the first scene is created and made active before the before-scene-load stage,
    // and built, woken and announced after it.
    static void BeginFirstScene();
    static void FinishFirstScene();

    // Step 5 of a frame: queued loads, in order, up to the first held one.
    static void ProcessLoads();
    // Drops every scene and queued load (records stay so old handles keep their names).
    static void Reset();

    static SceneLoad* Enqueue(std::string name, std::int32_t buildIndex, SceneLoadMode mode);
    static void Activate(SceneLoad* operation, const std::string& name, std::int32_t buildIndex,
                         SceneLoadMode mode);
    static bool AdvanceToHeld(SceneLoad* operation);
};

}  // namespace Engine::Internal
