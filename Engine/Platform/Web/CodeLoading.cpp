#include "Engine/Code/CodeRuntime.h"

namespace Engine {

// The browser runs only the code the page loaded: the game module is linked into the player.
bool CodeRuntime::CanLoadModules() noexcept { return false; }

}  // namespace Engine
