#include "Scripts/AOT/Boot/AndroidFrameRate.h"

#include "Engine/Core/Application.h"
#include "Scripts/AOT/Boot/Internal/RuntimeRoleStartup.h"
#include "Scripts/AOT/Boot/VelmoRuntimeRole.h"

namespace Velmo::AOT {

ENGINE_STARTUP_HOOK(AndroidFrameRate, Apply, Engine::StartupStage::BeforeFirstScene);

void AndroidFrameRate::Apply() { Internal::ApplyAndroidFrameRate(); }

void Internal::ApplyAndroidFrameRate() {
    using Engine::Application;
    // A dedicated server keeps the engine's default: it has no display to pace.
    if (Application::Platform() != Engine::Platform::Android || VelmoRuntimeRole::IsDedicatedServer()) return;
    Application::SetTargetFrameRate(AndroidFrameRate::DefaultHz);
}

}  // namespace Velmo::AOT
