// Platform tag that the analytics subsystem stamps on every event of the facade's client.
#pragma once

#include <string_view>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsPlatform final {
public:
    AnalyticsPlatform() = delete;

    static constexpr std::string_view Current() noexcept { return "android"; }
};

}  // namespace RuRoviVevuzivad::Analytics
