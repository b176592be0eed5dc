/*
 * Checks how a click travels from an event system to a button's subscribers. The tests build
 * entities, attach the components, subscribe lambdas that count, record or throw, and then compare
 * the result of Click with what the handlers or the log saw. Live event systems are found globally
 * through Current(), so one left over from an earlier test would change the outcome here.
 */
#include "Engine/UI/EventSystem.h"

#include "Engine/Objects/Entity.h"
#include "Engine/UI/Button.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Engine::Entity;
using Engine::UI::Button;
using Engine::UI::EventSystem;

TEST(EventSystem, DeliversClicksOnlyToButtonsThatTakeInput) {
    struct Case {
        const char* name;
        bool systemActive, buttonActive, buttonEnabled, interactable;
        bool delivered;
    };
    // Each row after the first turns off exactly one of the four switches, so a refused click can
    // be put down to that switch alone.
    const Case cases[] = {
        {"all on", true, true, true, true, true},
        {"not interactable", true, true, true, false, false},
        {"button object off", true, false, true, true, false},
        {"button disabled", true, true, false, true, false},
        {"event system off", false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* system = Entity::Create("EventSystem")->AddComponent<EventSystem>();
        auto* button = Entity::Create("Button")->AddComponent<Button>();
        int clicks = 0;
        button->OnClick().Subscribe([&] { ++clicks; });
        system->Entity()->SetActive(c.systemActive);
        button->Entity()->SetActive(c.buttonActive);
        button->SetEnabled(c.buttonEnabled);
        button->SetInteractable(c.interactable);

        // The result and the counter are checked apart: a Click that returned false but still ran
        // the handler would pass here and fail on the next line.
        EXPECT_EQ(system->Click(button), c.delivered);
        EXPECT_EQ(clicks, c.delivered ? 1 : 0);
        // The first row leaves an active, enabled event system, which Current() could still find
        // if it outlived this pass.
        Engine::DestroyNow(system->Entity());
        Engine::DestroyNow(button->Entity());
    }
}

TEST(EventSystem, CurrentIsTheFirstActiveEnabledOne) {
    EXPECT_EQ(EventSystem::Current(), nullptr);
    // The two unusable systems are created first, so simply returning the oldest one would fail.
    auto* off = Entity::Create()->AddComponent<EventSystem>();
    auto* disabled = Entity::Create()->AddComponent<EventSystem>();
    auto* on = Entity::Create()->AddComponent<EventSystem>();
    off->Entity()->SetActive(false);
    disabled->SetEnabled(false);
    EXPECT_EQ(EventSystem::Current(), on);
    EXPECT_FALSE(off->Click(nullptr));
}

TEST(Button, AFailingHandlerIsLoggedAndTheClickStillCounts) {
    Engine::Testing::LogCapture log;
    auto* system = Entity::Create()->AddComponent<EventSystem>();
    auto* button = Entity::Create()->AddComponent<Button>();
    std::vector<std::string> calls;
    button->OnClick().Subscribe([&] { calls.push_back("first"); });
    button->OnClick().Subscribe([&] {
        calls.push_back("second");
        // The throwing handler is subscribed last, so this shows that earlier handlers ran, not
        // what happens to later ones.
        throw Engine::InvalidOperationException("handler failed");
    });

    EXPECT_TRUE(system->Click(button));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(log.Contains("handler failed", Engine::LogType::Exception));
}

TEST(Button, AHandlerThrowingAnUnknownTypeIsLoggedAndDoesNotEscapeTheClick) {
    Engine::Testing::LogCapture log;
    auto* system = Entity::Create()->AddComponent<EventSystem>();
    auto* button = Entity::Create()->AddComponent<Button>();
    // An int does not derive from std::exception, so a handler for that type alone would let it
    // through.
    button->OnClick().Subscribe([] { throw 42; });

    bool delivered = false;
    EXPECT_NO_THROW(delivered = system->Click(button));
    EXPECT_TRUE(delivered);
    EXPECT_EQ(log.Count(Engine::LogType::Exception), 1u);
}

}  // namespace
