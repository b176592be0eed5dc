/*
 * Answers with the fixed text "web", whose literal outlives every caller's view.
 */
#include "Engine/Platform/PackagePlatform.h"

namespace Engine {

std::string_view PackagePlatform() noexcept { return "web"; }

}  // namespace Engine
