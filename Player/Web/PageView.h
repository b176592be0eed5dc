// Shows the engine's state in the page instead of a terminal: the boot screen (bar, status line,
// skip button, fatal text) and the active scene's name, handed to the page's script whenever they
// change (velmoPage.bootScreen, velmoPage.sceneLoaded). Also delivers the page's skip click to
// the boot screen's button. Called once per frame by the web player; main thread only.
#pragma once

#include <string>

namespace Velmo::Player::Web {

class PageView {
public:
    // Hands over what changed since the last call.
    void Present();

    // The boot screen's state as the page's JSON text; "" while no boot screen exists.
    static std::string BootScreenState();

    // Clicks the boot screen's action button as a user would; false when it took no click.
    static bool ClickSkip();

private:
    std::string _lastBootScreen;
    std::string _lastScene;
};

}  // namespace Velmo::Player::Web
