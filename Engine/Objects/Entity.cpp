/*
 * Forwards creation, lookup, attachment and activation to the internal object access, keeping
 * ownership of components in the entity's own list.
 */
#include "Engine/Objects/Entity.h"

#include "Engine/Objects/Internal/ObjectAccess.h"
#include "Engine/Objects/Internal/SceneManagerAccess.h"

namespace Engine {

Entity::Entity(std::string name) : Object(std::move(name)) {}

Entity::~Entity() = default;

Entity* Entity::Create(std::string name) {
    return Internal::ObjectAccess::AddObject(std::unique_ptr<Entity>(new Entity(std::move(name))));
}

Entity* Entity::Find(std::string_view name) { return Internal::ObjectAccess::Find(name); }

void Entity::Attach(std::unique_ptr<Component> component) {
    Component* raw = component.get();
    // The entity takes ownership before the registration below, which therefore gets a component
    // already in the list.
    _components.push_back(std::move(component));
    Internal::ObjectAccess::Attach(this, raw);
}

bool Entity::IsBeingRemoved(const Component& c) noexcept { return c._destroyed; }

// Deactivating only clears the flag: components stay attached and keep their woken state.
void Entity::SetActive(bool active) {
    if (active)
        Internal::ObjectAccess::Activate(this);
    else
        _active = false;
}

void KeepAcrossSceneLoads(Entity* object) {
    // Null is tested first, so IsAlive only sees a real pointer.
    if (!object || !IsAlive(object)) return;
    Internal::ObjectAccess::MoveToScene(object, Internal::SceneManagerAccess::KeptObjectsScene());
}

namespace Internal {
const std::vector<Component*>& LiveComponents() { return ObjectAccess::Components(); }
}  // namespace Internal

}  // namespace Engine
