/*
 * Answers questions about a scene by looking up its record on each call, so copies of a handle
 * always agree; a handle without a record yields an empty string, -1 or false.
 */
#include "Engine/Objects/Scene.h"

#include "Engine/Objects/Internal/ObjectAccess.h"
#include "Engine/Objects/Internal/SceneManagerAccess.h"

namespace Engine {

namespace {
const std::string& Empty() {
    // Name and Path return references, so the fallback string has to outlive the call.
    static const std::string empty;
    return empty;
}
}  // namespace

const std::string& Scene::Name() const {
    const auto* r = Internal::SceneManagerAccess::Record(_handle);
    return r ? r->name : Empty();
}

const std::string& Scene::Path() const {
    const auto* r = Internal::SceneManagerAccess::Record(_handle);
    return r ? r->path : Empty();
}

std::int32_t Scene::BuildIndex() const {
    const auto* r = Internal::SceneManagerAccess::Record(_handle);
    return r ? r->buildIndex : -1;
}

bool Scene::IsLoaded() const {
    const auto* r = Internal::SceneManagerAccess::Record(_handle);
    // A scene still being built is valid but not yet loaded.
    return r && r->loaded && !r->unloaded;
}

bool Scene::IsValid() const {
    const auto* r = Internal::SceneManagerAccess::Record(_handle);
    return r && !r->unloaded;
}

std::vector<Entity*> Scene::GetRootEntities() const {
    if (!IsValid()) return {};
    return Internal::ObjectAccess::ObjectsInScene(*this);
}

}  // namespace Engine
