/*
 * Gives the native build's fixed answer on module loading, independent of any runtime state.
 */
#include "Engine/Code/CodeRuntime.h"

namespace Engine {

bool CodeRuntime::CanLoadModules() noexcept { return true; }

}  // namespace Engine
