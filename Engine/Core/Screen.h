// Engine::Screen: the size and density of the display the player reports (headless: a phone-sized
// default). Main thread only.
#pragma once

#include <cstdint>

namespace Engine {

class Screen {
public:
    static std::int32_t Width();   // default 1080
    static std::int32_t Height();  // default 2400
    static float Dpi();            // default 420
    static void SetResolution(std::int32_t width, std::int32_t height);
    static void SetDpi(float dpi);
};

}  // namespace Engine
