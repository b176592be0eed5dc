// The boot scene "Boot": the first scene of the player's build. It holds the boot component with
// its inert HUD companion, the input event system and the boot screen wired to the component. The
// settings keep their defaults (next scene "Lobby", offline fallback on), and the update starts by
// itself once the bootstrap has loaded the packaged configuration.
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/UI/Button.h"
#include "Engine/UI/EventSystem.h"
#include "Engine/UI/Slider.h"
#include "Engine/UI/Text.h"
#include "Scripts/AOT/Boot/BootLaunchNotice.h"
#include "Scripts/AOT/Boot/BootUpdater.h"
#include "Scripts/AOT/Boot/BootUpdaterHud.h"

namespace Velmo::AOT {

namespace {

void BuildBootScene(Engine::Scene) {
    Engine::Entity* bootObject = Engine::Entity::Create("BootUpdater");
    BootUpdater* boot = bootObject->AddComponent<BootUpdater>();
    bootObject->AddComponent<BootUpdaterHud>();

    Engine::Entity::Create("EventSystem")->AddComponent<Engine::UI::EventSystem>();

    BootLaunchNotice::References refs;
    refs.boot = boot;
    refs.progress = Engine::Entity::Create("Progress")->AddComponent<Engine::UI::Slider>();
    refs.statusText = Engine::Entity::Create("StatusText")->AddComponent<Engine::UI::Text>();
    refs.fatalText = Engine::Entity::Create("FatalText")->AddComponent<Engine::UI::Text>();
    Engine::Entity* action = Engine::Entity::Create("ActionButton");
    refs.actionButton = action->AddComponent<Engine::UI::Button>();
    // A Text on the button's object is its caption.
    refs.actionLabel = action->AddComponent<Engine::UI::Text>();
    Engine::Entity::Create("BootLaunchNotice")->AddComponent<BootLaunchNotice>(refs);
}

}  // namespace

ENGINE_SCENE_BUILDER("Boot", BuildBootScene);

}  // namespace Velmo::AOT
