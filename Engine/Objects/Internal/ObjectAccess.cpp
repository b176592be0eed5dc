#include "Engine/Objects/Internal/ObjectAccess.h"

#include "Engine/Log/Internal/LoggedCall.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/Internal/SceneManagerAccess.h"
#include "Engine/Routines/Internal/RoutineScheduler.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Engine::Internal {

namespace {

struct Registry {
    std::int32_t lastId = 0;
    std::unordered_map<std::int32_t, Object*> byId;
    std::unordered_set<const Object*> live;
    // Entities own their components; the registry owns the entities.
    std::vector<std::unique_ptr<Entity>> objects;
    std::vector<std::unique_ptr<Object>> assets;  // textures, sprites
    // Every component in creation order: the Update order. Destroyed ones leave a null slot until
    // the end of the frame, so a walk by index never shifts under its feet.
    std::vector<Component*> components;
    std::size_t holes = 0;
    std::vector<Component*> pendingStart;
    std::vector<std::int32_t> pendingDestroy;
    std::vector<std::int32_t> destroyBatch;  // swapped with pendingDestroy: no allocation per frame
    bool building = false;
    Scene buildingScene;
    std::vector<Component*> deferredAwake;
    int walking = 0;  // walks of `components` under way
};

// Never destroyed: objects must not be torn down (and run callbacks) during static destruction.
Registry& R() {
    static Registry* registry = new Registry();
    return *registry;
}

template <typename F>
void Guarded(F&& callback) {
    Internal::CallLoggingExceptions(std::forward<F>(callback), "Exception: a component callback threw an exception of unknown type");
}

struct Walk {
    Walk() { ++R().walking; }
    ~Walk() { --R().walking; }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
};

}  // namespace

void ObjectAccess::CompactComponents() {
    Registry& r = R();
    if (r.holes == 0 || r.walking != 0) return;
    std::erase(r.components, nullptr);
    for (std::size_t i = 0; i < r.components.size(); ++i) r.components[i]->_slot = static_cast<std::uint32_t>(i);
    r.holes = 0;
}

bool ObjectAccess::InBuildingScene(const Entity* object) {
    const Registry& r = R();
    return r.building && object->_scene == r.buildingScene;
}

void ObjectAccess::Wake(Component* c) {
    if (c->_awoken || c->_destroyed) return;
    c->_awoken = true;
    const std::int32_t id = c->InstanceId();
    Guarded([c] { c->Awake(); });
    // Awake may have destroyed the component (or its object) at once.
    if (IsAliveId(id) && !c->_destroyed) R().pendingStart.push_back(c);
}

std::int32_t ObjectAccess::Register(Object* object) {
    Registry& r = R();
    std::int32_t id = ++r.lastId;
    r.byId.emplace(id, object);
    r.live.insert(object);
    return id;
}

void ObjectAccess::Unregister(Object* object) {
    Registry& r = R();
    r.byId.erase(object->InstanceId());
    r.live.erase(object);
}

Entity* ObjectAccess::AddObject(std::unique_ptr<Entity> object) {
    Entity* raw = object.get();
    raw->_scene = R().building ? R().buildingScene : SceneManagerAccess::ActiveSceneOrCreate();
    R().objects.push_back(std::move(object));
    return raw;
}

Entity* ObjectAccess::Find(std::string_view name) {
    for (const auto& o : R().objects)
        if (!o->_destroyed && o->_active && o->Name() == name) return o.get();
    return nullptr;
}

const std::vector<Component*>& ObjectAccess::Components() { return R().components; }

void ObjectAccess::Attach(Entity* object, Component* component) {
    Registry& r = R();
    component->_entity = object;
    component->_slot = static_cast<std::uint32_t>(r.components.size());
    r.components.push_back(component);
    if (InBuildingScene(object))
        r.deferredAwake.push_back(component);
    else if (object->_active)
        Wake(component);
}

void ObjectAccess::Activate(Entity* object) {
    if (object->_active || object->_destroyed) return;
    object->_active = true;
    if (InBuildingScene(object)) return;
    const std::int32_t id = object->InstanceId();
    // Index walk: an Awake may add components to this same object, or destroy it.
    for (std::size_t i = 0; i < object->_components.size(); ++i) {
        Component* c = object->_components[i].get();
        if (!c->_awoken) Wake(c);
        if (!IsAliveId(id) || object->_destroyed || !object->_active) break;
    }
}

void ObjectAccess::StartAndUpdate() {
    Registry& r = R();
    Walk walk;
    // Start: only components already waiting when the pass began; the ones woken during it start
    // next frame. A disabled component or an inactive object waits for its turn.
    const std::size_t starting = r.pendingStart.size();
    for (std::size_t i = 0; i < starting; ++i) {
        Component* c = r.pendingStart[i];
        if (!c) continue;
        if (c->_destroyed || c->_started) {
            r.pendingStart[i] = nullptr;
            continue;
        }
        if (!c->IsRunning()) continue;
        c->_started = true;
        r.pendingStart[i] = nullptr;
        Guarded([c] { c->Start(); });
    }
    std::erase(r.pendingStart, nullptr);

    // Update: components created during the pass wait for their Start next frame.
    const std::size_t count = r.components.size();
    for (std::size_t i = 0; i < count; ++i) {
        Component* c = r.components[i];
        if (c && c->_started && c->_enabled && !c->_destroyed && c->_entity->_active)
            Guarded([c] { c->Update(); });
    }
}

void ObjectAccess::ProcessPendingDestroys() {
    Registry& r = R();
    // OnDestroy may ask for more destroys: they are handled in the same pass.
    while (!r.pendingDestroy.empty()) {
        std::swap(r.pendingDestroy, r.destroyBatch);
        for (std::int32_t id : r.destroyBatch) {
            auto it = r.byId.find(id);
            if (it != r.byId.end()) DestroyNow(it->second);
        }
        r.destroyBatch.clear();
    }
    CompactComponents();
}

void ObjectAccess::BeginSceneBuild(Scene scene) {
    Registry& r = R();
    r.building = true;
    r.buildingScene = scene;
}

void ObjectAccess::EndSceneBuild() {
    Registry& r = R();
    r.building = false;
    r.buildingScene = Scene();
    // Every component of the scene wakes before any of them starts (starts come in step 4).
    // Index walk; a component destroyed meanwhile has left a null slot.
    for (std::size_t i = 0; i < r.deferredAwake.size(); ++i) {
        Component* c = r.deferredAwake[i];
        if (c && !c->_destroyed && c->_entity->_active) Wake(c);
    }
    r.deferredAwake.clear();
}

bool ObjectAccess::IsBuilding() { return R().building; }
Scene ObjectAccess::BuildingScene() { return R().buildingScene; }

std::vector<Entity*> ObjectAccess::ObjectsInScene(Scene scene) {
    std::vector<Entity*> out;
    for (const auto& o : R().objects)
        if (!o->_destroyed && o->_scene == scene) out.push_back(o.get());
    return out;
}

void ObjectAccess::DestroySceneObjects(Scene scene) {
    std::vector<ObjectRef<Entity>> doomed;
    for (const auto& o : R().objects)
        if (!o->_destroyed && o->_scene == scene) doomed.emplace_back(o.get());
    for (auto& ref : doomed)
        if (Entity* o = ref.Get()) DestroyNow(o);
    CompactComponents();
}

void ObjectAccess::DestroyAll() {
    Registry& r = R();
    r.pendingDestroy.clear();
    std::vector<ObjectRef<Entity>> doomed;
    for (const auto& o : r.objects) doomed.emplace_back(o.get());
    for (auto& ref : doomed)
        if (Entity* o = ref.Get()) DestroyNow(o);
    r.objects.clear();
    r.pendingStart.clear();
    r.pendingDestroy.clear();
    r.deferredAwake.clear();
    r.building = false;
    r.buildingScene = Scene();
    CompactComponents();
}

// Delivers an application notification to every awake component of an active object, in
// creation order; components added during the walk hear from the next notification.
template <typename Deliver>
void ObjectAccess::Broadcast(Deliver deliver) {
    Registry& r = R();
    Walk walk;
    const std::size_t count = r.components.size();
    for (std::size_t i = 0; i < count; ++i) {
        Component* c = r.components[i];
        if (c && c->_awoken && !c->_destroyed && c->_entity->_active) Guarded([c, &deliver] { deliver(c); });
    }
}

void ObjectAccess::BroadcastPause(bool paused) {
    Broadcast([paused](Component* c) { c->OnPause(paused); });
}

void ObjectAccess::BroadcastFocus(bool focused) {
    Broadcast([focused](Component* c) { c->OnFocusChanged(focused); });
}

void ObjectAccess::BroadcastQuit() {
    Broadcast([](Component* c) { c->OnQuit(); });
}

void ObjectAccess::RoutineStarted(Component* owner) { ++owner->_routineCount; }
void ObjectAccess::RoutineEnded(Component* owner) {
    if (owner->_routineCount > 0) --owner->_routineCount;
}

// Callbacks run while the component is still in place; memory is released by the caller.
void ObjectAccess::Retire(Component* c) {
    c->_destroyed = true;
    const std::int32_t id = c->InstanceId();
    // Routines stop first, as an object's routines end before its OnDestroy runs.
    if (c->_routineCount != 0) RoutineScheduler::StopAllOwnedBy(c);
    if (IsAliveId(id) && c->_awoken) Guarded([c] { c->OnDestroy(); });
}

void ObjectAccess::Unlink(Component* c) {
    Registry& r = R();
    if (c->_slot < r.components.size() && r.components[c->_slot] == c) {
        r.components[c->_slot] = nullptr;
        ++r.holes;
    }
    for (auto& p : r.pendingStart)
        if (p == c) p = nullptr;
    for (auto& p : r.deferredAwake)
        if (p == c) p = nullptr;
}

void ObjectAccess::DestroyNow(Object* object) {
    Registry& r = R();
    if (!object || !r.live.contains(object)) return;
    if (auto* go = dynamic_cast<Entity*>(object)) {
        if (go->_destroyed) return;
        go->_destroyed = true;
        // Index walk: an OnDestroy may still add a component to this object; it is retired too.
        for (std::size_t i = 0; i < go->_components.size(); ++i) {
            Component* c = go->_components[i].get();
            if (!c->_destroyed) Retire(c);
        }
        for (const auto& c : go->_components) Unlink(c.get());
        auto it = std::find_if(r.objects.begin(), r.objects.end(), [go](const auto& o) { return o.get() == go; });
        if (it != r.objects.end()) r.objects.erase(it);  // frees the object and its components
    } else if (auto* c = dynamic_cast<Component*>(object)) {
        if (c->_destroyed) return;
        const std::int32_t id = c->InstanceId();
        Retire(c);
        // A callback may have destroyed the whole object meanwhile, and this component with it.
        if (!IsAliveId(id)) return;
        Unlink(c);
        Entity* go = c->_entity;
        // While its object is being destroyed, the object's teardown frees it.
        if (go->_destroyed) return;
        auto& list = go->_components;
        auto it = std::find_if(list.begin(), list.end(), [c](const auto& p) { return p.get() == c; });
        if (it != list.end()) list.erase(it);
    } else {
        auto it = std::find_if(r.assets.begin(), r.assets.end(), [object](const auto& a) { return a.get() == object; });
        if (it != r.assets.end()) r.assets.erase(it);  // frees the asset
    }
    CompactComponents();
}

Object* ObjectAccess::AddAsset(std::unique_ptr<Object> asset) {
    R().assets.push_back(std::move(asset));
    return R().assets.back().get();
}

void ObjectAccess::DestroyLater(Object* object) {
    Registry& r = R();
    if (!object || !r.live.contains(object)) return;
    if (auto* go = dynamic_cast<Entity*>(object)) {
        if (go->_destroyed || go->_destroyPending) return;
        go->_destroyPending = true;
    } else if (auto* c = dynamic_cast<Component*>(object)) {
        if (c->_destroyed || c->_destroyPending) return;
        c->_destroyPending = true;
    }
    r.pendingDestroy.push_back(object->InstanceId());
}

void ObjectAccess::MoveToScene(Entity* object, Scene scene) { object->_scene = scene; }

Scene ObjectAccess::SceneForNewObject() {
    return R().building ? R().buildingScene : SceneManagerAccess::ActiveSceneOrCreate();
}

bool ObjectAccess::IsAlive(const Object* object) { return object && R().live.contains(object); }
bool ObjectAccess::IsAliveId(std::int32_t instanceId) { return R().byId.contains(instanceId); }

}  // namespace Engine::Internal
