// Engine::Scene: a value handle of one scene. Handles are never reused, so a handle kept after its
// scene unloaded still compares (and hashes) as that scene, while IsValid() and IsLoaded() turn
// false. Name() and BuildIndex() stay readable after unload. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Engine {

class Entity;

class Scene {
public:
    Scene() = default;  // the invalid scene, handle 0
    explicit Scene(std::int32_t handle) noexcept : _handle(handle) {}

    std::int32_t Handle() const noexcept { return _handle; }
    // "" for the invalid scene.
    const std::string& Name() const;
    // "Scenes/<name>.scene" for build-list scenes, "" otherwise.
    const std::string& Path() const;
    // Position in the build's scene list, -1 when the scene does not come from it.
    std::int32_t BuildIndex() const;
    // The scene has finished loading and has not been unloaded.
    bool IsLoaded() const;
    // The scene exists: loading or loaded, not unloaded.
    bool IsValid() const;
    // The scene's live objects in creation order.
    std::vector<Entity*> GetRootEntities() const;

    friend bool operator==(Scene a, Scene b) noexcept { return a._handle == b._handle; }
    friend bool operator<(Scene a, Scene b) noexcept { return a._handle < b._handle; }

private:
    std::int32_t _handle = 0;
};

}  // namespace Engine

template <>
struct std::hash<Engine::Scene> {
    std::size_t operator()(Engine::Scene s) const noexcept { return std::hash<std::int32_t>{}(s.Handle()); }
};
