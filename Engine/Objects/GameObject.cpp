/*
 * Game object calls that mostly forward to the registry in ObjectAccess. The registry owns the
 * objects, each object owns its components, and the registry keeps raw component pointers for
 * waking and updating.
 */
#include "Engine/Objects/GameObject.h"

#include "Engine/Objects/Internal/ObjectAccess.h"
#include "Engine/Objects/Internal/SceneManagerAccess.h"

namespace Engine {

GameObject::GameObject(std::string name) : Object(std::move(name)) {}

GameObject::~GameObject() = default;

GameObject* GameObject::Create(std::string name) {
    return Internal::ObjectAccess::AddObject(std::unique_ptr<GameObject>(new GameObject(std::move(name))));
}

GameObject* GameObject::Find(std::string_view name) { return Internal::ObjectAccess::Find(name); }

void GameObject::Attach(std::unique_ptr<Component> component) {
    Component* raw = component.get();
    // Ownership is taken before the registry hears of the component: Attach may run Awake at once,
    // and a component destroyed there is freed by finding it in this list.
    _components.push_back(std::move(component));
    Internal::ObjectAccess::Attach(this, raw);
}

bool GameObject::IsBeingRemoved(const Component& c) noexcept { return c._destroyed; }

void GameObject::SetActive(bool active) {
    // Activating wakes components that have not awoken yet; deactivating only clears the flag that
    // the update walk checks.
    if (active)
        Internal::ObjectAccess::Activate(this);
    else
        _active = false;
}

void DontDestroyOnLoad(GameObject* object) {
    if (!object || !IsAlive(object)) return;
    Internal::ObjectAccess::MoveToScene(object, Internal::SceneManagerAccess::DontDestroyOnLoadScene());
}

namespace Internal {
const std::vector<Component*>& LiveComponents() { return ObjectAccess::Components(); }
}  // namespace Internal

}  // namespace Engine
