// Shows the engine's state in the page instead of a terminal: the boot screen (bar, status line,
// action button and its label, fatal text) and the active scene's name, handed to the page's
// script whenever they change (velmoPage.bootScreen, velmoPage.sceneLoaded). A hidden component
// on an object kept across scene loads, created after the boot scene: its Update runs after the
// boot screen's in every frame, so the screen's last state (the full bar in the frame that lets
// the next scene go) reaches the page before the boot scene is unloaded. The web player also
// calls Present after each frame, for a scene loaded at the frame's end. Main thread only.
#pragma once

#include "Engine/Objects/Component.h"

#include <string>

namespace Velmo::Player::Web {

class PageView final : public Engine::Component {
public:
    // Creates the hidden object with the view; returns the view (borrowed, lives until shutdown).
    static PageView* Create();

    // Hands over what changed since the last call.
    void Present();

    // The boot screen's state as the page's JSON text; "" while no boot screen exists.
    static std::string BootScreenState();

    // Clicks the boot screen's action button as a user would; false when it took no click.
    static bool ClickSkip();

protected:
    void Update() override { Present(); }

private:
    std::string _lastBootScreen;
    std::string _lastScene;
};

}  // namespace Velmo::Player::Web
