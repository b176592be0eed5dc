// Engine::SceneInstance: a scene loaded through the content catalogs (LoadSceneAsync). A load
// started without activate-on-load stops once the scene is loaded; ActivateAsync releases it.
// A plain value; the scene manager owns the operation behind it. Main thread only.
#pragma once

#include "Engine/Objects/AsyncOperation.h"
#include "Engine/Objects/Scene.h"

#include <string_view>

namespace Engine {

class SceneInstance {
public:
    static constexpr std::string_view ContentTypeName = "Scene";

    SceneInstance() = default;
    explicit SceneInstance(AsyncOperation* operation) : _operation(operation) {}

    // The scene once activated; invalid before.
    Engine::Scene Scene() const noexcept { return _operation ? _operation->Scene() : Engine::Scene(); }
    // Lets a held load complete; the operation can be awaited and is done once the scene is active.
    // Null for an empty instance.
    AsyncOperation* ActivateAsync() const noexcept {
        if (_operation) _operation->SetAllowSceneActivation(true);
        return _operation;
    }

private:
    AsyncOperation* _operation = nullptr;
};

}  // namespace Engine
