#include "Engine/UI/EventSystem.h"

#include "Engine/Objects/GameObject.h"
#include "Engine/UI/Button.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Engine::GameObject;
using Engine::UI::Button;
using Engine::UI::EventSystem;

TEST(EventSystem, DeliversClicksOnlyToButtonsThatTakeInput) {
    struct Case {
        const char* name;
        bool systemActive, buttonActive, buttonEnabled, interactable;
        bool delivered;
    };
    const Case cases[] = {
        {"all on", true, true, true, true, true},
        {"not interactable", true, true, true, false, false},
        {"button object off", true, false, true, true, false},
        {"button disabled", true, true, false, true, false},
        {"event system off", false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* system = GameObject::Create("EventSystem")->AddComponent<EventSystem>();
        auto* button = GameObject::Create("Button")->AddComponent<Button>();
        int clicks = 0;
        button->OnClick().Subscribe([&] { ++clicks; });
        system->GameObject()->SetActive(c.systemActive);
        button->GameObject()->SetActive(c.buttonActive);
        button->SetEnabled(c.buttonEnabled);
        button->SetInteractable(c.interactable);

        EXPECT_EQ(system->Click(button), c.delivered);
        EXPECT_EQ(clicks, c.delivered ? 1 : 0);
        Engine::DestroyImmediate(system->GameObject());
        Engine::DestroyImmediate(button->GameObject());
    }
}

TEST(EventSystem, CurrentIsTheFirstActiveEnabledOne) {
    EXPECT_EQ(EventSystem::Current(), nullptr);
    auto* off = GameObject::Create()->AddComponent<EventSystem>();
    auto* disabled = GameObject::Create()->AddComponent<EventSystem>();
    auto* on = GameObject::Create()->AddComponent<EventSystem>();
    off->GameObject()->SetActive(false);
    disabled->SetEnabled(false);
    EXPECT_EQ(EventSystem::Current(), on);
    EXPECT_FALSE(off->Click(nullptr));
}

TEST(Button, AFailingHandlerIsLoggedAndTheClickStillCounts) {
    Engine::Testing::LogCapture log;
    auto* system = GameObject::Create()->AddComponent<EventSystem>();
    auto* button = GameObject::Create()->AddComponent<Button>();
    std::vector<std::string> calls;
    button->OnClick().Subscribe([&] { calls.push_back("first"); });
    button->OnClick().Subscribe([&] {
        calls.push_back("second");
        throw Engine::InvalidOperationException("handler failed");
    });

    EXPECT_TRUE(system->Click(button));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(log.Contains("handler failed", Engine::LogType::Exception));
}

TEST(Button, AHandlerThrowingAnUnknownTypeIsLoggedAndDoesNotEscapeTheClick) {
    Engine::Testing::LogCapture log;
    auto* system = GameObject::Create()->AddComponent<EventSystem>();
    auto* button = GameObject::Create()->AddComponent<Button>();
    button->OnClick().Subscribe([] { throw 42; });

    bool delivered = false;
    EXPECT_NO_THROW(delivered = system->Click(button));
    EXPECT_TRUE(delivered);
    EXPECT_EQ(log.Count(Engine::LogType::Exception), 1u);
}

}  // namespace
