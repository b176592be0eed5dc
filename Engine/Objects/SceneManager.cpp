/*
 * Keeps the scene records and the load queue, and carries a load from request to finished scene. A
 * request is checked against the build list or the builders and queued with a SceneLoad;
 * ProcessLoads later takes it from the front, unloads the old scenes for a Single load, creates a
 * record, runs the builder and raises the events. All of this shares one process-wide SceneState.
 * BeginFirstScene must come before FinishFirstScene, which does nothing without it.
 */
#include "Engine/Objects/SceneManager.h"

#include "Engine/Log/Internal/LoggedCall.h"
#include "Engine/Log/Log.h"
#include "Engine/Objects/Internal/ObjectAccess.h"
#include "Engine/Objects/Internal/SceneManagerAccess.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

namespace Engine {

namespace {

using Internal::ObjectAccess;
using Internal::SceneRecord;

struct PendingLoad {
    SceneLoad* operation;
    std::string name;
    std::int32_t buildIndex;
    SceneLoadMode mode;
};

struct SceneState {
    // Handle h is records[h - 1]; a deque keeps references to names stable as scenes are added.
    std::deque<SceneRecord> records;
    std::vector<std::int32_t> loaded;  // load order; the survive-scene-load scene is not listed
    // Zero here, in keptScene and in firstScene means no scene, since handles start at 1.
    std::int32_t active = 0;
    std::int32_t keptScene = 0;
    std::int32_t firstScene = 0;  // created by BeginFirstScene, built by FinishFirstScene
    std::vector<std::string> buildScenes;
    std::deque<PendingLoad> queue;
    // Owns the SceneLoad objects that the queue and callers point to; they are freed only in
    // Reset.
    std::vector<std::unique_ptr<SceneLoad>> operations;
    Event<Scene, SceneLoadMode> sceneLoaded;
    Event<Scene> sceneUnloaded;
    Event<Scene, Scene> activeSceneChanged;
};

// Never destroyed: scenes own nothing that should run at static destruction.
SceneState& State() {
    static SceneState* state = new SceneState();
    return *state;
}

// Filled during static initialisation, so it lives apart from State() and before everything else.
std::map<std::string, SceneManager::SceneBuilder, std::less<>>& Builders() {
    static auto* builders = new std::map<std::string, SceneManager::SceneBuilder, std::less<>>();
    return *builders;
}

std::string PathOf(const std::string& name) { return "Scenes/" + name + ".scene"; }

// Does no range check: the handle must come from CreateScene. Use SceneManagerAccess::Record for a
// handle that may be 0 or unknown.
SceneRecord& RecordOf(std::int32_t handle) { return State().records[static_cast<std::size_t>(handle - 1)]; }

// Adds a record and nothing else; the caller lists the scene, marks it loaded and activates it.
// The new record count is the handle, so the third record gets handle 3.
std::int32_t CreateScene(std::string name, std::int32_t buildIndex) {
    SceneState& s = State();
    SceneRecord record;
    // The path is built before the name is moved away on the next line.
    record.path = buildIndex >= 0 ? PathOf(name) : std::string();
    record.name = std::move(name);
    record.buildIndex = buildIndex;
    s.records.push_back(std::move(record));
    return static_cast<std::int32_t>(s.records.size());
}

// Listeners' failures are logged; the load itself always completes.
template <typename F>
void Raise(F&& raise) {
    Internal::CallLoggingExceptions(std::forward<F>(raise), "Exception: a scene listener threw an exception of unknown type");
}

void SetActive(std::int32_t handle) {
    SceneState& s = State();
    if (s.active == handle) return;
    Scene previous(s.active);
    // Changed before the event, so a listener that asks for the active scene gets the new one. The
    // previous scene is the invalid one when Unload has just cleared it.
    s.active = handle;
    Raise([&] { s.activeSceneChanged.Invoke(previous, Scene(handle)); });
}

void Unload(std::int32_t handle) {
    SceneState& s = State();
    // Objects go first, so their OnDestroy still sees the scene as loaded; the event comes last,
    // when the record already says unloaded.
    ObjectAccess::DestroySceneObjects(Scene(handle));
    SceneRecord& record = RecordOf(handle);
    record.loaded = false;
    record.unloaded = true;
    std::erase(s.loaded, handle);
    // Cleared without raising activeSceneChanged; the event comes when a later SetActive picks a
    // scene.
    if (s.active == handle) s.active = 0;
    Raise([&] { s.sceneUnloaded.Invoke(Scene(handle)); });
}

// The kept-objects scene is never in the loaded list, so its objects live through this.
void UnloadAllButSurvivors() {
    // A copy: unloading edits the list, and listeners may look at it.
    std::vector<std::int32_t> old = State().loaded;
    for (std::int32_t h : old)
        if (!RecordOf(h).unloaded) Unload(h);
}

// Runs the scene's builder; all of the scene's components wake when it returns.
void Build(std::int32_t handle) {
    Scene scene(handle);
    ObjectAccess::BeginSceneBuild(scene);
    auto& builders = Builders();
    auto it = builders.find(RecordOf(handle).name);
    if (it != builders.end() && it->second) {
        SceneManager::SceneBuilder builder = it->second;  // a builder may register builders
        Raise([&] { builder(scene); });
    }
    // Reached even when the builder throws, because Raise catches it. Otherwise the registry would
    // stay in build mode and keep putting new objects into this scene without waking them.
    ObjectAccess::EndSceneBuild();
}

// Accepts a name or a path: with the list Menu, Level, both "Level" and "Scenes/Level.scene" give
// 1. The first match wins, and -1 means not listed.
int FindBuildIndex(std::string_view nameOrPath) {
    const auto& list = State().buildScenes;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == nameOrPath || PathOf(list[i]) == nameOrPath) return static_cast<int>(i);
    return -1;
}

}  // namespace

namespace Internal {

const SceneRecord* SceneManagerAccess::Record(std::int32_t handle) {
    const SceneState& s = State();
    if (handle <= 0 || static_cast<std::size_t>(handle) > s.records.size()) return nullptr;
    return &s.records[static_cast<std::size_t>(handle - 1)];
}

Scene SceneManagerAccess::ActiveSceneOrCreate() {
    SceneState& s = State();
    if (s.active == 0) {
        std::int32_t h = CreateScene("Untitled", -1);
        RecordOf(h).loaded = true;
        s.loaded.push_back(h);
        // Set directly, so creating this fallback scene raises neither activeSceneChanged nor
        // sceneLoaded.
        s.active = h;
    }
    return Scene(s.active);
}

Scene SceneManagerAccess::KeptObjectsScene() {
    SceneState& s = State();
    // Created on first use, and again on the next use after Reset has zeroed the handle.
    if (s.keptScene == 0) {
        s.keptScene = CreateScene("KeptAcrossSceneLoads", -1);
        RecordOf(s.keptScene).loaded = true;
    }
    return Scene(s.keptScene);
}

void SceneManagerAccess::BeginFirstScene() {
    SceneState& s = State();
    const bool listed = !s.buildScenes.empty();
    // Removes scenes made before start-up, such as an "Untitled" one created to hold an early
    // object.
    UnloadAllButSurvivors();
    std::int32_t h = CreateScene(listed ? s.buildScenes.front() : "Untitled", listed ? 0 : -1);
    s.loaded.push_back(h);
    s.firstScene = h;
    // The scene is now active and valid, but IsLoaded stays false until FinishFirstScene has built
    // it.
    SetActive(h);
}

void SceneManagerAccess::FinishFirstScene() {
    SceneState& s = State();
    // Zeroing the handle makes a second call do nothing. The scene may also have been unloaded by
    // a Single load since BeginFirstScene, and then it must not be built.
    std::int32_t h = std::exchange(s.firstScene, 0);
    if (h == 0 || RecordOf(h).unloaded) return;
    Build(h);
    RecordOf(h).loaded = true;
    Raise([&] { s.sceneLoaded.Invoke(Scene(h), SceneLoadMode::Single); });
}

SceneLoad* SceneManagerAccess::Enqueue(std::string name, std::int32_t buildIndex, SceneLoadMode mode) {
    SceneState& s = State();
    s.operations.push_back(std::unique_ptr<SceneLoad>(new SceneLoad()));
    SceneLoad* op = s.operations.back().get();
    s.queue.push_back(PendingLoad{op, std::move(name), buildIndex, mode});
    return op;
}

// Raises the progress to 0.9 and returns whether the load may go on to activate; calling it again
// each frame for a held load changes nothing.
bool SceneManagerAccess::AdvanceToHeld(SceneLoad* operation) {
    if (operation->_progress < 0.9f) operation->_progress = 0.9f;
    return operation->_allowSceneActivation;
}

void SceneManagerAccess::Activate(SceneLoad* operation, const std::string& name, std::int32_t buildIndex,
                                  SceneLoadMode mode) {
    SceneState& s = State();
    if (mode == SceneLoadMode::Single) UnloadAllButSurvivors();
    std::int32_t h = CreateScene(name, buildIndex);
    s.loaded.push_back(h);
    // Activated before the build, so the builder and the Awake calls already find this scene
    // active. An additive load takes over only when no scene is active.
    if (mode == SceneLoadMode::Single || s.active == 0) SetActive(h);
    Build(h);
    RecordOf(h).loaded = true;
    operation->_scene = Scene(h);
    Raise([&] { s.sceneLoaded.Invoke(Scene(h), mode); });
    // Set after the listeners have run: in sceneLoaded the operation already has its scene, but
    // still reports 0.9 and not done.
    operation->_progress = 1.0f;
    operation->_done = true;
}

void SceneManagerAccess::ProcessLoads() {
    SceneState& s = State();
    // Loads asked for while these activate (from Awake or a listener) wait for the next frame.
    std::size_t budget = s.queue.size();
    while (budget-- > 0 && !s.queue.empty()) {
        // A held load blocks those behind it. With A, B and C queued and B held, A activates, B
        // waits at 0.9 and C stays at 0.
        if (!AdvanceToHeld(s.queue.front().operation)) break;
        // Taken off the queue before activation, whose callbacks may enqueue more loads.
        PendingLoad load = std::move(s.queue.front());
        s.queue.pop_front();
        Activate(load.operation, load.name, load.buildIndex, load.mode);
    }
}

// Marks the scenes unloaded without destroying their objects or raising events. Pointers to
// SceneLoad objects become invalid here, while builders, the build list and listeners stay.
// Handles keep counting up because the records remain.
void SceneManagerAccess::Reset() {
    SceneState& s = State();
    for (std::int32_t h : s.loaded) RecordOf(h).unloaded = true, RecordOf(h).loaded = false;
    if (s.keptScene) RecordOf(s.keptScene).unloaded = true, RecordOf(s.keptScene).loaded = false;
    s.loaded.clear();
    s.active = s.keptScene = s.firstScene = 0;
    s.queue.clear();
    s.operations.clear();
}

}  // namespace Internal

// A later registration under the same name replaces the earlier builder. The constant result lets
// the call initialise a static variable.
bool SceneManager::RegisterSceneBuilder(std::string name, SceneBuilder builder) {
    Builders()[std::move(name)] = std::move(builder);
    return true;
}

bool SceneManager::HasSceneBuilder(std::string_view name) { return Builders().contains(name); }

void SceneManager::SetBuildScenes(std::vector<std::string> names) { State().buildScenes = std::move(names); }
int SceneManager::SceneCountInBuildSettings() { return static_cast<int>(State().buildScenes.size()); }

std::string SceneManager::GetSceneNameByBuildIndex(int buildIndex) {
    const auto& list = State().buildScenes;
    return buildIndex >= 0 && static_cast<std::size_t>(buildIndex) < list.size() ? list[static_cast<std::size_t>(buildIndex)]
                                                                                  : std::string();
}

std::string SceneManager::GetScenePathByBuildIndex(int buildIndex) {
    std::string name = GetSceneNameByBuildIndex(buildIndex);
    return name.empty() ? std::string() : PathOf(name);
}

int SceneManager::SceneCount() { return static_cast<int>(State().loaded.size()); }

// The index is a position in load order, not a build index; out of range gives the invalid scene.
Scene SceneManager::GetSceneAt(int index) {
    const auto& loaded = State().loaded;
    return index >= 0 && static_cast<std::size_t>(index) < loaded.size() ? Scene(loaded[static_cast<std::size_t>(index)])
                                                                        : Scene();
}

Scene SceneManager::GetSceneByName(std::string_view name) {
    for (std::int32_t h : State().loaded)
        if (RecordOf(h).name == name) return Scene(h);
    return Scene();
}

Scene SceneManager::GetActiveScene() { return Scene(State().active); }

bool SceneManager::SetActiveScene(Scene scene) {
    const auto& loaded = State().loaded;
    // The kept-objects scene counts as loaded but is not in this list, so it is refused, as is a
    // scene still being built.
    if (!scene.IsLoaded() || std::find(loaded.begin(), loaded.end(), scene.Handle()) == loaded.end()) return false;
    SetActive(scene.Handle());
    return true;
}

// Only queues the load; the scene changes when ProcessLoads next reaches it.
void SceneManager::LoadScene(std::string_view name, SceneLoadMode mode) { BeginLoad(name, mode); }

SceneLoad* SceneManager::BeginLoad(std::string_view name, SceneLoadMode mode) {
    int index = FindBuildIndex(name);
    if (index < 0) {
        Log::Error("[SceneManager] Scene '" + std::string(name) +
                   "' couldn't be loaded because it is not in the build's scene list");
        return nullptr;
    }
    // Passes on the listed name rather than the argument, which may be a path, because Build finds
    // the builder by name.
    return Internal::SceneManagerAccess::Enqueue(State().buildScenes[static_cast<std::size_t>(index)], index, mode);
}

SceneLoad* SceneManager::LoadBuilderSceneAsync(std::string_view builderName, SceneLoadMode mode) {
    if (!HasSceneBuilder(builderName)) {
        Log::Error("[SceneManager] Scene '" + std::string(builderName) +
                   "' couldn't be loaded because no scene builder has that name");
        return nullptr;
    }
    // The scene need not be in the build list; if it is not, its build index is -1 and its path is
    // empty.
    return Internal::SceneManagerAccess::Enqueue(std::string(builderName), FindBuildIndex(builderName), mode);
}

Event<Scene, SceneLoadMode>& SceneManager::SceneLoaded() { return State().sceneLoaded; }
Event<Scene>& SceneManager::SceneUnloaded() { return State().sceneUnloaded; }
Event<Scene, Scene>& SceneManager::ActiveSceneChanged() { return State().activeSceneChanged; }

}  // namespace Engine
