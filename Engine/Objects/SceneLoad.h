// Engine::SceneLoad: the progress of one asynchronous scene load. Owned by the scene manager
// and valid for the life of the process (until Application::ResetForTests), so a pointer may be
// kept after the load completes. Routines may `co_await *op`. Main thread only.
#pragma once

#include "Engine/Objects/Scene.h"

namespace Engine {

namespace Internal {
struct SceneManagerAccess;
}

class SceneLoad {
public:
    SceneLoad(const SceneLoad&) = delete;
    SceneLoad& operator=(const SceneLoad&) = delete;

    // 0 while queued, 0.9 once loaded and waiting for activation, 1 when done.
    float Progress() const noexcept { return _progress; }
    bool IsDone() const noexcept { return _done; }
    // While false the load stops at 0.9 and does not complete; later loads queue behind it.
    bool AllowSceneActivation() const noexcept { return _allowSceneActivation; }
    void SetActivationAllowed(bool allow) noexcept { _allowSceneActivation = allow; }
    // The scene being loaded; invalid until activation creates it.
    Engine::Scene Scene() const noexcept { return _scene; }

private:
    friend struct Internal::SceneManagerAccess;
    SceneLoad() = default;

    float _progress = 0.0f;
    bool _done = false;
    bool _allowSceneActivation = true;
    Engine::Scene _scene;
};

}  // namespace Engine
