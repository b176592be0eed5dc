// The platform word of the build's package: the word the version service, the stored versions and
// the analytics events name the build by. One implementation per platform
// (Engine/Platform/<platform>/PackagePlatform.cpp): natively "android" (the player stands in for
// the device build the shell is written for), "web" in the web player. Any thread.
#pragma once

#include <string_view>

namespace Engine {

std::string_view PackagePlatform() noexcept;

}  // namespace Engine
