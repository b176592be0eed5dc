/*
 * Keeps named texts in one process-wide map; registering, removing and loading each hold its mutex
 * throughout.
 */
#include "Engine/Resources/TextResource.h"

#include <map>
#include <mutex>

namespace Engine {

namespace {

struct Registry {
    std::mutex mutex;
    // The transparent comparator lets find take a string_view without building a temporary string.
    std::map<std::string, std::string, std::less<>> texts;
};

// Function-local so that registrations from other libraries' static initialisers find it built.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

bool TextResource::Register(std::string_view name, std::string_view text) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.texts.insert_or_assign(std::string(name), std::string(text));
    return true;
}

bool TextResource::Unregister(std::string_view name) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.texts.find(name);
    if (it == registry.texts.end()) return false;
    registry.texts.erase(it);
    return true;
}

std::optional<std::string> TextResource::Load(std::string_view name) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.texts.find(name);
    if (it == registry.texts.end()) return std::nullopt;
    // The copy is made before the lock guard is destroyed, so a concurrent Unregister or
    // replacement cannot change the text midway.
    return it->second;
}

}  // namespace Engine
