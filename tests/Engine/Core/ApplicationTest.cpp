/*
 * Drives the application's life cycle by hand: startup hooks around the first scene, frames and
 * clocks, pause and focus, quitting and opening URLs. Hooks, components and event listeners append
 * lines to one shared trace, and tests compare that trace to prove the order of the calls. The
 * trace is static and the hooks are registered once for the whole file, so each test starts by
 * clearing the trace and choosing the manual clock.
 */
#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Engine;

namespace {

// A local static is created on first use, so a hook can write to it no matter when it runs.
std::vector<std::string>& Trace() {
    static std::vector<std::string> trace;
    return trace;
}

// Records its callbacks in the trace. Awake is recorded too, so a test that adds one finds that
// line ahead of the others.
class Notified : public Component {
protected:
    void Awake() override { Trace().push_back("Awake"); }
    void OnPause(bool paused) override { Trace().push_back(paused ? "pause" : "resume"); }
    void OnFocusChanged(bool focused) override { Trace().push_back(focused ? "focus" : "blur"); }
    void OnQuit() override { Trace().push_back("OnQuit"); }
};

}  // namespace

// Hooks with private access, one per stage, registered as the shell registers its own.
class StageHooks {
    ENGINE_STARTUP_HOOK_DECL(Registration);
    ENGINE_STARTUP_HOOK_DECL(AfterAssemblies);
    ENGINE_STARTUP_HOOK_DECL(BeforeScene);
    ENGINE_STARTUP_HOOK_DECL(AfterScene);
    ENGINE_STARTUP_HOOK_DECL(Failing);
};

// The hooks are registered in an order unlike that of their stages, so the sequence in the trace
// must come from the stage and not from registration.
ENGINE_STARTUP_HOOK(StageHooks, AfterScene, StartupStage::AfterFirstScene);
void StageHooks::AfterScene() {
    // std::to_string turns the bool into 0 or 1, hence "loaded=1" in the expected trace.
    Trace().push_back("AfterFirstScene loaded=" + std::to_string(SceneManager::GetActiveScene().IsLoaded()));
}
ENGINE_STARTUP_HOOK(StageHooks, BeforeScene, Engine::StartupStage::BeforeFirstScene);
void StageHooks::BeforeScene() {
    Trace().push_back("BeforeFirstScene loaded=" + std::to_string(SceneManager::GetActiveScene().IsLoaded()));
}
ENGINE_STARTUP_HOOK(StageHooks, Failing, StartupStage::CodeLoaded);
// Registered ahead of AfterAssemblies in the same stage: the "CodeLoaded" line shows that a
// throwing hook does not keep the other from running.
void StageHooks::Failing() { throw InvalidOperationException("hook failed"); }
ENGINE_STARTUP_HOOK(StageHooks, AfterAssemblies, StartupStage::CodeLoaded);
void StageHooks::AfterAssemblies() { Trace().push_back("CodeLoaded"); }
ENGINE_STARTUP_HOOK(StageHooks, Registration, StartupStage::Registration);
void StageHooks::Registration() { Trace().push_back("Registration"); }

namespace {

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::UseManualClock();
        Trace().clear();
    }
};

TEST_F(ApplicationTest, StartupRunsStagesInOrderAroundTheFirstScene) {
    Testing::LogCapture log;
    SceneManager::RegisterSceneBuilder("First", [](Scene) {
        Entity::Create("first")->AddComponent<Notified>();
    });
    SceneManager::SetBuildScenes({"First"});
    SceneManager::SceneLoaded().Subscribe([](Scene s, SceneLoadMode) { Trace().push_back("loaded " + s.Name()); });
    Application::RunStartup();
    // The scene is not loaded before the builder runs. Awake then comes from within the builder,
    // ahead of the loaded event, and the last hook sees a loaded scene.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"Registration", "CodeLoaded",
                                                 "BeforeFirstScene loaded=0", "Awake", "loaded First",
                                                 "AfterFirstScene loaded=1"}));
    // The exception is logged and startup carries on.
    EXPECT_TRUE(log.Contains("InvalidOperationException: hook failed", LogType::Exception));
}

TEST_F(ApplicationTest, StartupCanRunAgainAfterReset) {
    Application::RunStartup();
    Entity::Create("old")->AddComponent<Notified>();
    Application::RunFrames(2);
    // Entities, the frame count and scenes all have to be gone, or the second startup would begin
    // with leftovers.
    Application::ResetForTests();
    EXPECT_EQ(Entity::Find("old"), nullptr);
    EXPECT_EQ(Time::FrameCount(), 0);
    EXPECT_EQ(SceneManager::SceneCount(), 0);
    // The first startup left the same lines, so without this the check on the front of the trace
    // would prove nothing.
    Trace().clear();
    Application::RunStartup();
    EXPECT_EQ(Trace().front(), "Registration");
    // No build scenes are set after the reset, and startup still ends with an active scene, named
    // "Untitled".
    EXPECT_EQ(SceneManager::GetActiveScene().Name(), "Untitled");
}

TEST_F(ApplicationTest, QuitRefusedByAHandlerIsDropped) {
    Entity::Create("x")->AddComponent<Notified>();
    int asked = 0, quitting = 0;
    bool allow = false;
    // Captures allow by reference, so the same handler refuses the first request and accepts the
    // second.
    EventToken first = Application::AddWantsToQuit([&] { ++asked; return allow; });
    Application::AddWantsToQuit([&] { ++asked; return true; });
    Application::Quitting().Subscribe([&] { ++quitting; });

    Application::Quit();
    // The first handler's refusal does not cut the round short; one refusal among the answers is
    // enough to drop the request.
    EXPECT_EQ(asked, 2) << "every handler hears the request";
    EXPECT_FALSE(Application::IsQuitting());
    EXPECT_EQ(quitting, 0);

    allow = true;
    Application::Quit();
    EXPECT_TRUE(Application::IsQuitting());
    EXPECT_EQ(quitting, 1);
    // Components hear about the quit as well, and their line is the last one in the trace.
    EXPECT_EQ(Trace().back(), "OnQuit");

    Application::Quit();  // already quitting: nothing more
    EXPECT_EQ(quitting, 1);
    Application::RemoveWantsToQuit(first);
}

TEST_F(ApplicationTest, QuitAskedDuringAFrameIsProcessedAtItsEnd) {
    struct Quitter : Component {
        void Update() override {
            Application::Quit();
            // Read right after Quit in the same Update, while the frame is still running.
            sawQuitting = Application::IsQuitting();
        }
        // Starts as true, so the test fails if Update does not run at all.
        bool sawQuitting = true;
    };
    auto* q = Entity::Create("q")->AddComponent<Quitter>();
    Application::RunFrame();
    EXPECT_FALSE(q->sawQuitting);
    EXPECT_TRUE(Application::IsQuitting());
}

TEST_F(ApplicationTest, ClocksAdvanceByTheirOwnRules) {
    // Two frames of 0.2 at scale 0.5 give a delta of 0.1 and a scaled time of 0.2, while the
    // unscaled values stay at 0.2 and 0.4.
    Time::SetTimeScale(0.5f);
    Application::RunFrame(0.2f);
    Application::RunFrame(0.2f);
    EXPECT_EQ(Time::FrameCount(), 2);
    EXPECT_FLOAT_EQ(Time::DeltaTime(), 0.1f);
    EXPECT_FLOAT_EQ(Time::UnscaledDeltaTime(), 0.2f);
    EXPECT_FLOAT_EQ(Time::Time(), 0.2f);
    EXPECT_FLOAT_EQ(Time::UnscaledTime(), 0.4f);
    // Compared with a tolerance because 0.2f is not exact once it is summed as a double.
    EXPECT_NEAR(Time::RealtimeSinceStartupAsDouble(), 0.4, 1e-6);
    Time::SetTimeScale(-1.0f);
    // A negative scale is clamped to zero.
    EXPECT_EQ(Time::TimeScale(), 0.0f);
}

TEST_F(ApplicationTest, SteadyClockMovesRealTimeWithoutFrames) {
    // Switches from the manual clock to the real one for this test.
    Application::UseManualClock(false);
    double before = Time::RealtimeSinceStartupAsDouble();
    // Spins until the clock moves. No frame runs here, so leaving the loop shows that real time
    // does not wait for frames.
    while (Time::RealtimeSinceStartupAsDouble() == before) {
    }
    Application::RunFrame();
    EXPECT_GT(Time::UnscaledDeltaTime(), 0.0f);
}

TEST_F(ApplicationTest, PauseAndFocusReachAwakeComponentsThenListeners) {
    Entity::Create("x")->AddComponent<Notified>();
    Application::Paused().Subscribe([](bool p) { Trace().push_back(std::string("event pause ") + (p ? "1" : "0")); });
    Application::FocusChanged().Subscribe([](bool f) { Trace().push_back(std::string("event focus ") + (f ? "1" : "0")); });
    Application::SetPaused(true);
    // The repeat is deliberate: setting the same value again is not filtered out and notifies
    // everyone a second time.
    Application::SetPaused(true);
    Application::SetFocused(false);
    // For each change the component's line comes before the event listener's.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"Awake", "pause", "event pause 1", "pause", "event pause 1", "blur",
                                                 "event focus 0"}));
    EXPECT_TRUE(Application::IsPaused());
    EXPECT_FALSE(Application::IsFocused());
}

TEST_F(ApplicationTest, SettingsDefaultsAndOpenUrl) {
    EXPECT_EQ(Application::Platform(), Platform::Android);
    EXPECT_EQ(Application::TargetFrameRate(), -1);
    EXPECT_TRUE(Application::IsPlaying());
    EXPECT_FALSE(Application::IsEditor());
    EXPECT_FALSE(Application::IsBatchMode());
    std::string seen;
    Application::UrlOpened().Subscribe([&](const std::string& url) { seen = url; });
    Application::OpenURL("https://example.invalid/full.apk");
    EXPECT_EQ(seen, "https://example.invalid/full.apk");
    // Opened addresses are also kept in a list, besides being passed to subscribers.
    EXPECT_EQ(Application::OpenedUrls(), std::vector<std::string>{"https://example.invalid/full.apk"});
}

}  // namespace
