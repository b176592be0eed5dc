// Bodies of the before-first-scene hooks of VelmoRuntimeRole and AndroidFrameRate. The hooks are
// private and run by the engine; tests call these to run one hook without every start-up stage.
#pragma once

#include <string_view>

namespace Velmo::AOT::Internal {

// For a stress-test client: session identity, maintenance token, remembered server.
void ApplyStressClientStartup();
// Trims white space, then every trailing '/', stores the result under "Velmo.HotUpdateServerUrl"
// and saves; a store failure is logged as a warning.
void RememberStressServer(std::string_view url);
void ApplyAndroidFrameRate();

}  // namespace Velmo::AOT::Internal
