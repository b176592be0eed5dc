// Test seam: runs between writing the temporary file and renaming it over the store, so a test
// can interrupt a Save at its most delicate moment.
#pragma once

#include <functional>

namespace Engine::Internal {

std::function<void()>& PreferenceStoreBeforeRenameHook();

}  // namespace Engine::Internal
