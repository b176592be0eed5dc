// Engine::SceneManager: scenes built by registered scene builders (by name), the build's scene
// list, synchronous and asynchronous loads in single or additive mode, the active scene and the
// loaded / unloaded / active-scene-changed notifications. Loads are processed at the end of the
// frame (step 5 of Application's frame order), in request order; a load held by its activation
// flag stops the queue behind it.
// A single-mode activation: every loaded scene except the survive-scene-load one is unloaded
// (OnDestroy, its routines stop, SceneUnloaded), the new scene becomes active
// (ActiveSceneChanged), its builder runs, all its components wake before any starts, then
// SceneLoaded is raised and the operation completes. Additive: no unload, the active scene stays.
// Main thread only.
#pragma once

#include "Engine/Objects/SceneLoad.h"
#include "Engine/Objects/Scene.h"
#include "Engine/Util/Event.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

enum class SceneLoadMode { Single, Additive };

class SceneManager {
public:
    using SceneBuilder = std::function<void(Scene)>;

    // A builder creates the scene's objects (Entity::Create puts them in the scene being
    // built). Registering a name again replaces its builder. Builders survive ResetForTests.
    static bool RegisterSceneBuilder(std::string name, SceneBuilder builder);
    static bool HasSceneBuilder(std::string_view name);

    // The build's scene list, by name. A listed scene without a builder loads empty.
    static void SetBuildScenes(std::vector<std::string> names);
    static int SceneCountInBuildSettings();
    // "" when the index is outside the list.
    static std::string GetSceneNameByBuildIndex(int buildIndex);
    // "Scenes/<name>.scene", "" when the index is outside the list.
    static std::string GetScenePathByBuildIndex(int buildIndex);

    // The loaded (and loading) scenes, in load order; the survive-scene-load scene is not counted.
    static int SceneCount();
    static Scene GetSceneAt(int index);  // invalid scene when out of range
    static Scene GetSceneByName(std::string_view name);
    static Scene GetActiveScene();
    // False (nothing changes) for a scene that is not loaded.
    static bool SetActiveScene(Scene scene);

    // Loads a build-list scene (by name or path) at the end of the frame.
    static void LoadScene(std::string_view name, SceneLoadMode mode = SceneLoadMode::Single);
    // Null, with an error in the log, when the name is not in the build list.
    static SceneLoad* BeginLoad(std::string_view name, SceneLoadMode mode = SceneLoadMode::Single);
    // Loads a scene that comes from outside the build list (content catalogs) by its builder name;
    // null, with an error in the log, when no builder has that name.
    static SceneLoad* LoadBuilderSceneAsync(std::string_view builderName,
                                                 SceneLoadMode mode = SceneLoadMode::Single);

    static Event<Scene, SceneLoadMode>& SceneLoaded();
    static Event<Scene>& SceneUnloaded();
    // (previous active scene, new active scene)
    static Event<Scene, Scene>& ActiveSceneChanged();
};

}  // namespace Engine

#define ENGINE_SCENE_CONCAT_INNER(a, b) a##b
#define ENGINE_SCENE_CONCAT(a, b) ENGINE_SCENE_CONCAT_INNER(a, b)
// Registers a scene builder during static initialisation:  ENGINE_SCENE_BUILDER("Boot", BuildBootScene);
#define ENGINE_SCENE_BUILDER(Name, Function)                                              \
    namespace {                                                                           \
    const bool ENGINE_SCENE_CONCAT(engineSceneBuilderRegistered_, __LINE__) =             \
        ::Engine::SceneManager::RegisterSceneBuilder(Name, Function);                     \
    }
