// Platform tag that the analytics subsystem stamps on every event of the facade's client.
#pragma once

#include "Engine/Platform/PackagePlatform.h"

#include <string_view>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsPlatform final {
public:
    AnalyticsPlatform() = delete;

    // The build's package platform: "android", or "web" in the web player.
    static std::string_view Current() noexcept { return Engine::PackagePlatform(); }
};

}  // namespace RuRoviVevuzivad::Analytics
