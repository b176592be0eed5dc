/*
 * Turns the boot screen's UI objects into a JSON text and passes it, along with the active scene's
 * name, to the page's script functions. Present rebuilds the state at each call and compares it
 * with the text last sent, so an unchanged screen costs the page nothing. The UI objects are
 * looked up by name each time instead of being kept, because the boot scene and its objects can be
 * unloaded between calls. ClickSkip is the way back, from the page to the button.
 */
#include "Player/Web/PageView.h"

#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/UI/Button.h"
#include "Engine/UI/EventSystem.h"
#include "Engine/UI/Slider.h"
#include "Engine/UI/Text.h"

#include <nlohmann/json.hpp>

extern "C" {
// C linkage keeps these names unmangled, so they can be matched with the page's script functions.
void velmo_shell_boot_screen(const char* stateJson);
void velmo_shell_scene_loaded(const char* name);
}

namespace Velmo::Player::Web {

namespace {

// The boot scene's objects, as the boot scene names them.
constexpr const char* ProgressObject = "Progress";
constexpr const char* StatusObject = "StatusText";
constexpr const char* FatalObject = "FatalText";
constexpr const char* ActionObject = "ActionButton";

// Null both when no such object exists and when it lacks the component; callers treat the two
// alike.
template <typename T>
T* Find(const char* name) {
    Engine::Entity* entity = Engine::Entity::Find(name);
    return entity != nullptr ? entity->GetComponent<T>() : nullptr;
}

Engine::UI::Button* ActionButton() { return Find<Engine::UI::Button>(ActionObject); }

}  // namespace

PageView* PageView::Create() {
    Engine::Entity* object = Engine::Entity::Create("WebPageView");
    Engine::KeepAcrossSceneLoads(object);
    object->SetFlags(Engine::ObjectFlags::HiddenAndNeverSaved);
    return object->AddComponent<PageView>();
}

std::string PageView::BootScreenState() {
    const auto* progress = Find<Engine::UI::Slider>(ProgressObject);
    // The progress bar decides whether a boot screen exists; the other objects may be missing and
    // then give empty or false values.
    if (progress == nullptr) return {};
    const auto* status = Find<Engine::UI::Text>(StatusObject);
    const auto* fatal = Find<Engine::UI::Text>(FatalObject);
    const Engine::UI::Button* action = ActionButton();

    nlohmann::json state = nlohmann::json::object();
    state["progress"] = progress->NormalizedValue();
    state["status"] = status != nullptr && status->IsRunning() ? status->Value() : std::string();
    state["skipVisible"] = action != nullptr && action->IsRunning();
    state["skipInteractable"] = action != nullptr && action->IsInteractable();
    // The button's caption: "skip" while the update runs, "download the full package" on a forced update.
    const auto* label = action != nullptr ? action->Entity()->GetComponent<Engine::UI::Text>() : nullptr;
    state["skipLabel"] = label != nullptr ? label->Value() : std::string();
    if (fatal != nullptr && fatal->IsRunning() && !fatal->Value().empty())
        state["fatal"] = fatal->Value();
    else
        state["fatal"] = nullptr;
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw.
    // Keys come out sorted, so equal states give equal texts, which Present's comparison relies
    // on.
    return state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool PageView::ClickSkip() {
    Engine::UI::EventSystem* events = Engine::UI::EventSystem::Current();
    return events != nullptr && events->Click(ActionButton());
}

void PageView::Present() {
    std::string boot = BootScreenState();
    if (!boot.empty() && boot != _lastBootScreen) {
        _lastBootScreen = boot;
        velmo_shell_boot_screen(boot.c_str());
    }
    const Engine::Scene active = Engine::SceneManager::GetActiveScene();
    // Compared by name, so loading a scene of the same name again is not reported.
    if (active.IsLoaded() && active.Name() != _lastScene) {
        _lastScene = active.Name();
        velmo_shell_scene_loaded(_lastScene.c_str());
    }
}

}  // namespace Velmo::Player::Web
