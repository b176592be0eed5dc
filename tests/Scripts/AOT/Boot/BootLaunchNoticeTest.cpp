/*
 * Drives the boot screen through a boot component that never runs its own flow: a test wires the
 * widgets, raises progress, ready or fatal events by hand, advances the manual clock and reads
 * back the bar, texts and button. The bar is split into two halves, checking up to 0.5 and
 * entering from there to 1, each creeping over 1.5 s of unscaled time to at most 0.92 of its half
 * until the real work is reported done. Later tests cover the action button, missing references
 * and the order in which screen and boot component are destroyed. Two short tests at the end check
 * the HUD component.
 */
#include "Scripts/AOT/Boot/BootLaunchNotice.h"

#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Objects/Entity.h"
#include "Engine/UI/Button.h"
#include "Engine/UI/EventSystem.h"
#include "Engine/UI/Slider.h"
#include "Engine/UI/Text.h"
#include "Scripts/AOT/Boot/BootUpdater.h"
#include "Scripts/AOT/Boot/BootUpdaterHud.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Engine::Entity;
using Engine::LogType;
using Velmo::AOT::BootLaunchNotice;
using Velmo::AOT::BootUpdater;
using UiText = Engine::UI::Text;

// A boot component whose flow never starts, so the test raises its events itself; the reporters
// are the real ones.
class ScriptedBoot : public BootUpdater {
public:
    using BootUpdater::Fail;
    using BootUpdater::FailFullPackage;

protected:
    void Start() override {}
};

// The boot screen wired as the boot scene wires it, on the manual clock from time 0.
class BootLaunchNoticeTest : public ::testing::Test {
protected:
    // gtest constructs the fixture first, so the entities made by the member initializers already
    // exist here; the screen itself does not until a test calls Wire.
    void SetUp() override { Engine::Application::UseManualClock(); }

    // The screen wakes inside AddComponent, with no frame needed, so anything a test wants it to
    // find, such as a preset bar range or a time scale, must be set before this call.
    void Wire(BootLaunchNotice::References refs) {
        notice = Entity::Create("Notice")->AddComponent<BootLaunchNotice>(refs);
    }
    // The initializer is positional: boot, progress bar, status text, fatal text, action button,
    // action label. Three of these are text components of one type, so swapping them would still
    // compile.
    void WireAll() {
        Wire({boot, bar, status, fatal, button, label});
    }

    // Runs frames until the unscaled time reaches the given moment.
    static void RunTo(float seconds) {
        // Steps are at most 1/8 s and the last one is shortened to land on the moment: from 0,
        // RunTo(0.3) runs 0.125, 0.125 and 0.05. The tolerance keeps float rounding from adding
        // tiny extra frames. A moment already reached runs no frame at all.
        while (Engine::Time::UnscaledTime() < seconds - 1e-5f)
            Engine::Application::RunFrame(std::min(0.125f, seconds - Engine::Time::UnscaledTime()));
    }

    bool Click() { return events->Click(button); }
    // Both conditions count, since a hidden button may still be interactable and a visible one may
    // be disabled.
    bool ButtonShown() const { return button->Entity()->ActiveSelf() && button->Interactable(); }

    // Declared first so that it is already capturing while the components below are created.
    Engine::Testing::LogCapture log;
    // These are plain pointers that the fixture never deletes. A test that destroys an object or
    // resets the engine must not use the old pointer afterwards.
    ScriptedBoot* boot = Entity::Create("Boot")->AddComponent<ScriptedBoot>();
    Engine::UI::EventSystem* events = Entity::Create("EventSystem")->AddComponent<Engine::UI::EventSystem>();
    Engine::UI::Slider* bar = Entity::Create("Progress")->AddComponent<Engine::UI::Slider>();
    UiText* status = Entity::Create("Status")->AddComponent<UiText>();
    UiText* fatal = Entity::Create("Fatal")->AddComponent<UiText>();
    Engine::UI::Button* button = Entity::Create("Action")->AddComponent<Engine::UI::Button>();
    // Shares the button's entity, so hiding the button hides its label too. Members initialize in
    // declaration order, so this has to stay below the button.
    UiText* label = button->Entity()->AddComponent<UiText>();
    BootLaunchNotice* notice = nullptr;
};

TEST_F(BootLaunchNoticeTest, WakingPreparesTheScreen) {
    // An odd range and a non-zero value, so that the expected 0 to 1 range and empty bar can only
    // come from the screen waking.
    bar->SetMaxValue(5);
    bar->SetValue(3);
    WireAll();
    EXPECT_FALSE(bar->Interactable());
    EXPECT_EQ(bar->MinValue(), 0.0f);
    EXPECT_EQ(bar->MaxValue(), 1.0f);
    EXPECT_EQ(bar->Value(), 0.0f);
    EXPECT_EQ(status->Value(), "检查更新中...");
    EXPECT_FALSE(fatal->Entity()->ActiveSelf());
    EXPECT_EQ(log.Count(LogType::Warning), 0u);
    // One listener per event shows that the screen subscribed exactly once.
    EXPECT_EQ(boot->OnProgress.Count(), 1u);
    EXPECT_EQ(boot->OnReady.Count(), 1u);
    EXPECT_EQ(boot->OnFatal.Count(), 1u);
    EXPECT_EQ(boot->OnStatus.Count(), 0u);  // status lines are never shown
}

// The bar shows half of the larger of two values, capped at 0.92: the creep, 0.92 * t / 1.5, and
// the reported target. "code" maps p to 0.05 + 0.55 * p and "res" to 0.6 + 0.4 * p, so "res" at
// 0.9 gives 0.96, is cut to 0.92 and shows as 0.46.
TEST_F(BootLaunchNoticeTest, CheckingBarCreepsFollowsRealProgressAndStopsAt46Percent) {
    WireAll();
    struct Step {
        // Absolute unscaled time, not a duration. A row at or before the current time leaves the
        // clock where it is.
        float at;
        float p;
        const char* stage;  // null: no report at this moment
        float bar;
    };
    const Step steps[] = {
        {0.75f, 0, nullptr, 0.23f},     // creeping: 0.5 * 0.92 * 0.5
        {0.75f, 0.5f, "code", 0.23f},   // target 0.325 is behind the creep
        {0.875f, 0, nullptr, 0.2683f},  // 0.5 * 0.92 * 0.5833
        {1.0f, 0.9f, "res", 0.46f},     // 0.96 is capped at 0.92 of the phase
        {0.0f, 2.0f, "scene", 0.46f},   // scene progress does not move the checking phase
        {10.0f, 0, nullptr, 0.46f},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        if (s.stage) boot->OnProgress.Invoke(s.p, s.stage);
        RunTo(s.at);
        // A frame of zero length lets the screen take in the report even when RunTo had nothing to
        // run, as in the second row, which repeats 0.75.
        Engine::Application::RunFrame(0.0f);
        EXPECT_NEAR(bar->Value(), s.bar, 1e-4f);
    }
    EXPECT_EQ(status->Value(), "检查更新中...");
}

// The creep after one frame is only about 0.038 of the bar, so the values seen here come from the
// reports: 0.325 of the phase shows as 0.1625, and 0.6 shows as 0.3. The unknown stage changes
// nothing, although its 0.99 is the larger number.
TEST_F(BootLaunchNoticeTest, RealProgressAheadOfTheCreepIsShownAtOnce) {
    WireAll();
    boot->OnProgress.Invoke(0.5f, "code");  // 0.05 + 0.55 * 0.5
    Engine::Application::RunFrame(0.125f);
    EXPECT_NEAR(bar->Value(), 0.1625f, 1e-5f);
    boot->OnProgress.Invoke(-3.0f, "res");  // limited to 0: 0.6 of the phase
    boot->OnProgress.Invoke(0.99f, "bogus");
    Engine::Application::RunFrame(0.125f);
    EXPECT_NEAR(bar->Value(), 0.3f, 1e-5f);
}

// Ready at 0.3 s does not cut the phase short. It lifts the 0.92 cap, so at 0.75 s the bar stands
// at 0.5 * 0.5 = 0.25 instead of 0.23, and the switch to entering still waits for 1.5 s.
TEST_F(BootLaunchNoticeTest, EarlyReadyRunsToHalfAtOneAndAHalfSecondsThenEnters) {
    WireAll();
    RunTo(0.3f);
    boot->OnReady.Invoke();
    RunTo(0.75f);
    EXPECT_NEAR(bar->Value(), 0.25f, 1e-4f);  // done: t runs the phase to its end
    // One full 1/8 s step before the boundary, to show that the status has not changed early.
    RunTo(1.375f);
    EXPECT_EQ(status->Value(), "检查更新中...");
    RunTo(1.5f);
    EXPECT_NEAR(bar->Value(), 0.5f, 1e-5f);
    EXPECT_EQ(status->Value(), "进入游戏中");

    // The entering phase starts over from its own beginning and never passes 0.96 until the scene is in.
    RunTo(2.25f);
    // 0.75 s into the second phase: 0.5 + 0.5 * 0.46 = 0.73.
    EXPECT_NEAR(bar->Value(), 0.5f + 0.5f * 0.92f * 0.5f, 1e-4f);
    RunTo(20.0f);
    EXPECT_NEAR(bar->Value(), 0.96f, 1e-5f);
    boot->OnProgress.Invoke(1.0f, "scene");
    Engine::Application::RunFrame(0.125f);
    EXPECT_FLOAT_EQ(bar->Value(), 1.0f);
}

TEST_F(BootLaunchNoticeTest, PhasesRunOnUnscaledTimeWhileTheGameIsPaused) {
    // Scaled time now stands still, while RunTo keeps counting unscaled time, so a screen that
    // used scaled time would stay at the start.
    Engine::Time::SetTimeScale(0.0f);
    WireAll();
    boot->OnReady.Invoke();
    RunTo(1.5f);
    EXPECT_NEAR(bar->Value(), 0.5f, 1e-5f);
    EXPECT_EQ(status->Value(), "进入游戏中");
    RunTo(2.25f);
    EXPECT_NEAR(bar->Value(), 0.5f + 0.5f * 0.92f * 0.5f, 1e-4f);
}

// At 4 s the minimum phase time is long over, so the first frame after ready changes the status
// and brings the bar to 0.5. Scene progress then fills the second half: 0.5 + 0.5 * 0.5 = 0.75,
// where the later 0.2 would have given 0.6.
TEST_F(BootLaunchNoticeTest, LateReadyEntersAtOnceAndTheBarNeverMovesBack) {
    WireAll();
    boot->OnProgress.Invoke(1.0f, "res");
    RunTo(4.0f);
    EXPECT_NEAR(bar->Value(), 0.46f, 1e-5f);
    boot->OnReady.Invoke();
    Engine::Application::RunFrame(0.125f);
    EXPECT_EQ(status->Value(), "进入游戏中");
    EXPECT_NEAR(bar->Value(), 0.5f, 1e-5f);
    boot->OnProgress.Invoke(0.5f, "scene");
    boot->OnProgress.Invoke(0.2f, "scene");  // a smaller report does not lower the target
    Engine::Application::RunFrame(0.125f);
    EXPECT_NEAR(bar->Value(), 0.75f, 1e-5f);
}

TEST_F(BootLaunchNoticeTest, FatalStopFreezesTheBarAndShowsTheText) {
    struct Case {
        const char* name;
        std::string message;
        const char* shown;
    };
    const Case cases[] = {
        {"message", "版本请求失败: timeout", "版本请求失败: timeout"},
        {"empty message", "", "请更新到最新版本"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts on a fresh engine, so the three objects it wires are created again.
        // Status, button and label are passed as null, which also shows that the fatal text works
        // without them.
        Engine::Application::ResetForTests();
        Engine::Application::UseManualClock();
        boot = Entity::Create("Boot")->AddComponent<ScriptedBoot>();
        bar = Entity::Create("Progress")->AddComponent<Engine::UI::Slider>();
        fatal = Entity::Create("Fatal")->AddComponent<UiText>();
        Wire({boot, bar, nullptr, fatal, nullptr, nullptr});

        // Moves the bar off zero first. The ready and progress events sent after the stop would
        // push it further if the screen still listened to them.
        RunTo(0.75f);
        const float frozen = bar->Value();
        boot->Fail(c.message);
        EXPECT_TRUE(fatal->Entity()->ActiveSelf());
        EXPECT_EQ(fatal->Value(), c.shown);
        boot->OnReady.Invoke();
        boot->OnProgress.Invoke(1.0f, "res");
        RunTo(5.0f);
        // Compared exactly, without a tolerance, because a frozen bar must not be written a
        // slightly different value.
        EXPECT_EQ(bar->Value(), frozen);
    }
}

TEST_F(BootLaunchNoticeTest, ActionButtonFollowsTheBootComponent) {
    WireAll();
    Engine::Application::RunFrame(0.125f);
    // Checking, no package address, skipping allowed.
    EXPECT_TRUE(ButtonShown());
    EXPECT_EQ(label->Value(), "跳过热更，进入游戏");

    // No frame runs between this call and the checks, so the button has to be updated by the fatal
    // event itself.
    boot->FailFullPackage("需要安装新整包。当前壳 1.0.0。请点下方按钮下载。", "https://cdn.example.test/full.apk");
    EXPECT_TRUE(ButtonShown());
    EXPECT_EQ(label->Value(), "下载整包");

    // A stop without a package address on the web player, which skips by itself: no action, the
    // label keeps the skip text; the button comes back once skipping is no longer automatic.
    Engine::Application::SetPlatform(Engine::Platform::WebPlayer);
    // Passing no address also clears the one from the previous stop; otherwise the label would
    // still offer the download.
    boot->FailFullPackage("壳版本不匹配", std::nullopt);
    EXPECT_FALSE(button->Entity()->ActiveSelf());
    EXPECT_FALSE(button->Interactable());
    EXPECT_EQ(label->Value(), "跳过热更，进入游戏");
    Engine::Application::SetPlatform(Engine::Platform::Android);
    // Changing the platform raises no fatal event, so the button's state is worked out again
    // during a frame.
    Engine::Application::RunFrame(0.125f);
    EXPECT_TRUE(ButtonShown());
}

TEST_F(BootLaunchNoticeTest, DownloadButtonOpensThePackageAddressAndNeverSkips) {
    WireAll();
    boot->FailFullPackage("需要安装整包 2.0.0。当前壳 1.0.0。请点下方按钮下载。", "https://cdn.example.test/velmo-2.0.0.apk");
    // A marker text: a skip writes its own status line, so finding this unchanged shows that the
    // click did not start one.
    status->SetValue("unchanged");
    EXPECT_TRUE(Click());
    EXPECT_EQ(Engine::Application::OpenedUrls(), (std::vector<std::string>{"https://cdn.example.test/velmo-2.0.0.apk"}));
    EXPECT_EQ(status->Value(), "unchanged");
    EXPECT_FALSE(log.Contains("已放弃远端热更"));
}

// The button still offers the download and accepts the click for such an address; the scheme is
// checked on clicking, which then logs a warning with the address instead of opening it.
TEST_F(BootLaunchNoticeTest, PackageAddressThatIsNotAWebAddressIsNotOpened) {
    WireAll();
    for (const char* url : {"file:///sdcard/velmo.apk", "intent://install#Intent;end", "javascript:alert(1)"}) {
        SCOPED_TRACE(url);
        boot->FailFullPackage("需要安装新整包。", std::string(url));
        EXPECT_EQ(label->Value(), "下载整包");
        EXPECT_TRUE(Click());
        EXPECT_TRUE(log.Contains(std::string("[BootLaunchNotice] 整包地址不是 http(s) 网址，未打开: ") + url,
                                 LogType::Warning));
    }
    EXPECT_TRUE(Engine::Application::OpenedUrls().empty());
    // The upper-case scheme is accepted, so the comparison ignores case.
    boot->FailFullPackage("需要安装新整包。", "HTTP://cdn.example.test/full.apk");
    EXPECT_TRUE(Click());
    EXPECT_EQ(Engine::Application::OpenedUrls().size(), 1u);
}

TEST_F(BootLaunchNoticeTest, MissingReferencesAreWarnedInOrderAndLeftOut) {
    Wire({});
    EXPECT_EQ(log.Messages(LogType::Warning), (std::vector<std::string>{
                                                  "[BootLaunchNotice] 未配置 boot",
                                                  "[BootLaunchNotice] 未配置 progress",
                                                  "[BootLaunchNotice] 未配置 statusText",
                                                  "[BootLaunchNotice] 未配置 fatalText",
                                                  "[BootLaunchNotice] 未配置 actionButton",
                                                  "[BootLaunchNotice] 未配置 actionLabel",
                                              }));
    RunTo(3.0f);  // nothing to drive, nothing breaks
    // The fixture's boot component exists but was not passed in, so zero listeners shows that the
    // screen does not look for one by itself.
    EXPECT_EQ(boot->OnProgress.Count(), 0u);
}

// Without a boot component no ready event can arrive, so the checking phase never ends and the bar
// stays at its cap of 0.5 * 0.92. The label still gets its text, but the hidden button takes no
// click.
TEST_F(BootLaunchNoticeTest, WithoutBootTheBarCreepsTo46PercentAndNoActionIsOffered) {
    Wire({nullptr, bar, status, fatal, button, label});
    EXPECT_EQ(log.Messages(LogType::Warning), (std::vector<std::string>{"[BootLaunchNotice] 未配置 boot"}));
    RunTo(10.0f);
    EXPECT_NEAR(bar->Value(), 0.46f, 1e-5f);
    EXPECT_FALSE(button->Entity()->ActiveSelf());
    EXPECT_EQ(label->Value(), "跳过热更，进入游戏");
    EXPECT_FALSE(Click());
}

TEST_F(BootLaunchNoticeTest, ADestroyedScreenHearsNothingMore) {
    WireAll();
    // Destroys the screen component alone; the widgets and the boot component live on, so their
    // listener counts can still be read.
    Engine::DestroyNow(notice);
    EXPECT_EQ(boot->OnProgress.Count(), 0u);
    EXPECT_EQ(boot->OnReady.Count(), 0u);
    EXPECT_EQ(boot->OnFatal.Count(), 0u);
    EXPECT_EQ(button->OnClick().Count(), 0u);
    boot->Fail("late");
    // The button is still active and takes the click, but nothing is subscribed to it any more.
    EXPECT_TRUE(Click());
    EXPECT_FALSE(fatal->Entity()->ActiveSelf());
}

// The reverse order of destruction: the screen has to notice in its frames that the boot component
// is gone and hide the button, and its own teardown must not touch the dead component's events.
// Reaching the end without a crash is the last check.
TEST_F(BootLaunchNoticeTest, ScreenSurvivesItsBootComponentBeingDestroyedFirst) {
    WireAll();
    Engine::DestroyNow(boot->Entity());
    RunTo(1.0f);
    EXPECT_FALSE(button->Entity()->ActiveSelf());
    Engine::DestroyNow(notice);
}

TEST(BootUpdaterHud, SwitchesItselfOffWhenItWakes) {
    Entity* object = Entity::Create("Boot");
    // Added before the HUD, so the count of one below shows that the HUD uses the existing
    // component instead of adding a second.
    object->AddComponent<BootUpdater>()->runOnStart = false;
    auto* hud = object->AddComponent<Velmo::AOT::BootUpdaterHud>();
    EXPECT_FALSE(hud->Enabled());
    EXPECT_EQ(object->GetComponents<BootUpdater>().size(), 1u);
}

// No frame runs here, so the boot component that comes with the HUD is counted before it could
// start its flow.
TEST(BootUpdaterHud, BringsTheBootComponentToAnObjectWithoutOne) {
    Entity* object = Entity::Create("Hud");
    object->AddComponent<Velmo::AOT::BootUpdaterHud>();
    EXPECT_EQ(object->GetComponents<BootUpdater>().size(), 1u);
}

}  // namespace
