/*
 * Keeps the display's size and density in one function-local state that the setters overwrite and
 * the getters read back; values are stored as given, without range checks or change notifications.
 */
#include "Engine/Core/Screen.h"

namespace Engine {

namespace {

struct ScreenState {
    std::int32_t width = 1080;
    std::int32_t height = 2400;
    float dpi = 420.0f;
};

ScreenState& State() {
    static ScreenState state;
    return state;
}

}  // namespace

std::int32_t Screen::Width() { return State().width; }
std::int32_t Screen::Height() { return State().height; }
float Screen::Dpi() { return State().dpi; }

void Screen::SetResolution(std::int32_t width, std::int32_t height) {
    State().width = width;
    State().height = height;
}

void Screen::SetDpi(float dpi) { State().dpi = dpi; }

}  // namespace Engine
