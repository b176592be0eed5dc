/*
 * Ties an object's lifetime to the registry: construction registers it and yields its id,
 * destruction removes it, and the free functions forward to ObjectAccess, which queues a destroy
 * or runs it at once.
 */
#include "Engine/Objects/Object.h"

#include "Engine/Objects/Internal/ObjectAccess.h"

namespace Engine {

Object::Object(std::string name) : _instanceId(Internal::ObjectAccess::Register(this)), _name(std::move(name)) {}

Object::~Object() { Internal::ObjectAccess::Unregister(this); }

void Destroy(Object* object) { Internal::ObjectAccess::DestroyLater(object); }
void DestroyNow(Object* object) { Internal::ObjectAccess::DestroyNow(object); }
bool IsAlive(const Object* object) { return Internal::ObjectAccess::IsAlive(object); }
bool IsAliveId(std::int32_t instanceId) { return Internal::ObjectAccess::IsAliveId(instanceId); }

}  // namespace Engine
