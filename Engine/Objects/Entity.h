// Engine::Entity: a named object in a scene that carries components. Created with
// Entity::Create (in the active scene, or in the scene a scene builder is building), owned by
// the engine, destroyed with Destroy/DestroyNow or with its scene; KeepAcrossSceneLoads moves
// it to the scene that survives scene loads. Objects have no parents here: active in the tree is
// the object's own active flag. Also the object queries FindAll/FindFirst.
// Main thread only.
#pragma once

#include "Engine/Objects/Component.h"
#include "Engine/Objects/Scene.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Engine {

class Entity final : public Object {
public:
    // The new object is active and belongs to the engine; the pointer is borrowed.
    static Entity* Create(std::string name = "New Entity");
    // The first active object with this name, or null.
    static Entity* Find(std::string_view name);

    ~Entity() override;

    // Constructs a T (a Component) on this object, after the companions T requires that the object
    // lacks; see Component for when it wakes.
    template <typename T, typename... Args>
    T* AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>, "AddComponent needs a Component type");
        if constexpr (requires { typename T::RequiredCompanions; }) AddMissing(typename T::RequiredCompanions{});
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = component.get();
        Attach(std::move(component));
        return raw;
    }
    // The first component of type T (or derived from it), or null.
    template <typename T>
    T* GetComponent() const {
        for (const auto& c : _components)
            if (auto* t = dynamic_cast<T*>(c.get()); t && !IsBeingRemoved(*c)) return t;
        return nullptr;
    }
    template <typename T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> out;
        for (const auto& c : _components)
            if (auto* t = dynamic_cast<T*>(c.get()); t && !IsBeingRemoved(*c)) out.push_back(t);
        return out;
    }

    // Activating wakes components that have not woken yet; Update runs only on active objects.
    void SetActive(bool active);
    bool ActiveSelf() const noexcept { return _active; }
    bool IsActiveInTree() const noexcept { return _active; }
    // The scene the object belongs to (the survive-scene-load scene after KeepAcrossSceneLoads).
    Engine::Scene Scene() const noexcept { return _scene; }

private:
    friend struct Internal::ObjectAccess;
    explicit Entity(std::string name);
    template <typename... Cs>
    void AddMissing(Companions<Cs...>) {
        static_assert((std::is_default_constructible_v<Cs> && ...), "a required companion must be default-constructible");
        ((GetComponent<Cs>() ? void() : void(AddComponent<Cs>())), ...);
    }
    void Attach(std::unique_ptr<Component> component);
    static bool IsBeingRemoved(const Component& c) noexcept;

    std::vector<std::unique_ptr<Component>> _components;
    Engine::Scene _scene;
    bool _active = true;
    bool _destroyPending = false;
    bool _destroyed = false;
};

// Moves a root object (and so its components) into the scene that no scene load unloads.
void KeepAcrossSceneLoads(Entity* object);

namespace Internal {
// Every live component in creation order; slots of components destroyed during a frame may be null.
const std::vector<Component*>& LiveComponents();
}  // namespace Internal

// Every live component of type T, in creation order; without includeInactive only those on active
// objects. Objects destroyed with Destroy are listed until the end of the frame.
template <typename T>
std::vector<T*> FindAll(bool includeInactive = false) {
    std::vector<T*> out;
    for (Component* c : Internal::LiveComponents()) {
        if (!c) continue;
        if (!includeInactive && !c->Entity()->IsActiveInTree()) continue;
        if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
    }
    return out;
}

template <typename T>
T* FindFirst(bool includeInactive = false) {
    for (Component* c : Internal::LiveComponents()) {
        if (!c) continue;
        if (!includeInactive && !c->Entity()->IsActiveInTree()) continue;
        if (auto* t = dynamic_cast<T*>(c)) return t;
    }
    return nullptr;
}

}  // namespace Engine
