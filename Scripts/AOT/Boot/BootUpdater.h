// The boot scene's component that drives the start of the game. It owns the boot settings
// (`config`), which the endpoint classes read while the boot scene is loaded: WebDsClientSettings
// finds this component among the loaded objects, inactive ones included. Owned by its game object;
// main thread only.
#pragma once

#include "Engine/Objects/Component.h"
#include "Scripts/AOT/Boot/HotUpdateRuntimeConfig.h"

namespace Velmo::AOT {

class BootUpdater : public Engine::Component {
public:
    BootUpdater() = default;

    // Settings, with the defaults until the boot scene stores others.
    HotUpdateRuntimeConfig config;
    // When true the update starts by itself after the bootstrap.
    bool runOnStart = true;

    HotUpdateRuntimeConfig& Config() noexcept { return config; }
    const HotUpdateRuntimeConfig& Config() const noexcept { return config; }
};

}  // namespace Velmo::AOT
