// Start-up hook that runs the Android client at 60 frames per second. Other platforms and a
// dedicated server keep the engine's own default. Runs once, before the first scene loads.
#pragma once

#include "Engine/Core/Application.h"

#include <cstdint>

namespace Velmo::AOT {

class AndroidFrameRate {
public:
    static constexpr std::int32_t DefaultHz = 60;

private:
    ENGINE_STARTUP_HOOK_DECL(Apply);
};

}  // namespace Velmo::AOT
