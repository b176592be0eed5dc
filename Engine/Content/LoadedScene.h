// Engine::LoadedScene: a scene loaded through the content catalogs (ContentCatalogs::LoadScene). A load
// started without activate-on-load stops once the scene is loaded; ActivateAsync releases it.
// A plain value; the scene manager owns the operation behind it. Main thread only.
#pragma once

#include "Engine/Objects/SceneLoad.h"
#include "Engine/Objects/Scene.h"

#include <string_view>

namespace Engine {

class LoadedScene {
public:
    static constexpr std::string_view ContentTypeName = "Scene";

    LoadedScene() = default;
    explicit LoadedScene(SceneLoad* operation) : _operation(operation) {}

    // The scene once activated; invalid before.
    Engine::Scene Scene() const noexcept { return _operation ? _operation->Scene() : Engine::Scene(); }
    // Lets a held load complete; the operation can be awaited and is done once the scene is active.
    // Null for an empty instance.
    SceneLoad* ActivateAsync() const noexcept {
        if (_operation) _operation->SetActivationAllowed(true);
        return _operation;
    }

private:
    SceneLoad* _operation = nullptr;
};

}  // namespace Engine
