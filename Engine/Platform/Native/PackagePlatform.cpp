/*
 * Names the native package with a string literal, so the returned view never dangles.
 */
#include "Engine/Platform/PackagePlatform.h"

namespace Engine {

std::string_view PackagePlatform() noexcept { return "android"; }

}  // namespace Engine
