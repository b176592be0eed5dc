/*
 * Checks how scenes are loaded, held back, replaced and added next to each other. The fixture
 * registers two builders, records load and unload events by scene name and runs startup, so each
 * test begins with Boot active and an empty event list. Tests request a load and then run frames,
 * since the request is carried out during a frame and not inside the call. Results are read from
 * the active scene, the load operation and the recorded events.
 */
#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Engine;

namespace {

class SceneManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::UseManualClock();
        SceneManager::RegisterSceneBuilder("Boot", [](Scene) { Entity::Create("boot object"); });
        SceneManager::RegisterSceneBuilder("Lobby", [](Scene) { Entity::Create("lobby object"); });
        // The position in this list is the build index: Boot is 0 and Lobby is 1.
        SceneManager::SetBuildScenes({"Boot", "Lobby"});
        SceneManager::SceneLoaded().Subscribe([this](Scene s, SceneLoadMode) { events.push_back("loaded " + s.Name()); });
        SceneManager::SceneUnloaded().Subscribe([this](Scene s) { events.push_back("unloaded " + s.Name()); });
        Application::RunStartup();
        // Startup loads Boot after the subscriptions are in place, so its event is dropped here to
        // leave only those the test causes.
        events.clear();
    }
    std::vector<std::string> events;
};

TEST_F(SceneManagerTest, StartupLoadsFirstBuildScene) {
    Scene boot = SceneManager::GetActiveScene();
    EXPECT_EQ(boot.Name(), "Boot");
    EXPECT_EQ(boot.BuildIndex(), 0);
    EXPECT_TRUE(boot.IsLoaded());
    EXPECT_EQ(SceneManager::GetScenePathByBuildIndex(1), "Scenes/Lobby.scene");
    EXPECT_EQ(SceneManager::GetSceneNameByBuildIndex(2), "");
    ASSERT_NE(Entity::Find("boot object"), nullptr);
    EXPECT_EQ(Entity::Find("boot object")->Scene(), boot);
}

TEST_F(SceneManagerTest, HeldLoadStopsAtNinetyPercentUntilActivationIsAllowed) {
    Scene boot = SceneManager::GetActiveScene();
    SceneLoad* op = SceneManager::BeginLoad("Lobby");
    ASSERT_NE(op, nullptr);
    // Has to come before the first frame, because a load that is not held can finish within a
    // single frame.
    op->SetActivationAllowed(false);
    EXPECT_FLOAT_EQ(op->Progress(), 0.0f);
    Application::RunFrames(3);
    // Three frames are more than a free load needs, so 0.9 is where a held one stays and not a
    // passing value.
    EXPECT_FLOAT_EQ(op->Progress(), 0.9f);
    EXPECT_FALSE(op->IsDone());
    EXPECT_EQ(SceneManager::GetActiveScene(), boot);
    EXPECT_EQ(Entity::Find("lobby object"), nullptr) << "a held scene has no live objects yet";
    EXPECT_TRUE(events.empty());

    op->SetActivationAllowed(true);
    Application::RunFrame();
    EXPECT_TRUE(op->IsDone());
    EXPECT_FLOAT_EQ(op->Progress(), 1.0f);
    EXPECT_EQ(SceneManager::GetActiveScene().Name(), "Lobby");
    EXPECT_EQ(op->Scene(), SceneManager::GetActiveScene());
}

TEST_F(SceneManagerTest, SingleLoadUnloadsReplacedSceneAndKeepsItsHandleComparable) {
    Scene boot = SceneManager::GetActiveScene();
    SceneManager::LoadScene("Lobby");
    Application::RunFrame();
    // The order matters: the old scene is reported as unloaded before the new one is reported as
    // loaded.
    EXPECT_EQ(events, (std::vector<std::string>{"unloaded Boot", "loaded Lobby"}));
    EXPECT_FALSE(boot.IsValid());
    EXPECT_FALSE(boot.IsLoaded());
    EXPECT_EQ(boot.Name(), "Boot");
    // Equality goes by handle, so a scene rebuilt from the stored number still equals the unloaded
    // one, and its name stays readable.
    EXPECT_EQ(boot, Scene(boot.Handle()));
    EXPECT_NE(boot, SceneManager::GetActiveScene());
    EXPECT_EQ(Entity::Find("boot object"), nullptr);
    EXPECT_EQ(SceneManager::SceneCount(), 1);

    // Loading the same scene again gives a new handle.
    Scene firstLobby = SceneManager::GetActiveScene();
    SceneManager::LoadScene("Lobby");
    Application::RunFrame();
    EXPECT_NE(SceneManager::GetActiveScene(), firstLobby);
}

// Adds no behaviour; it is there because routines are started on a component.
class Waiter : public Component {};

TEST_F(SceneManagerTest, ReplacedSceneRoutinesStopWhileSurvivorsSeeTheLoadComplete) {
    Waiter* inBoot = Entity::Find("boot object")->AddComponent<Waiter>();
    Entity* keeper = Entity::Create("keeper");
    // Without this mark the single load would destroy the keeper along with the rest of Boot, and
    // its routine would never see the load finish.
    KeepAcrossSceneLoads(keeper);
    Waiter* survivor = keeper->AddComponent<Waiter>();

    SceneLoad* op = SceneManager::BeginLoad("Lobby");
    op->SetActivationAllowed(false);
    std::int64_t doneAt = -1;
    int bootSteps = 0;
    // The pointers are passed as parameters and not captured, because parameters are copied into
    // the coroutine frame while captures stay in the lambda object.
    auto awaitLoad = [](SceneLoad* op, std::int64_t* at) -> Routine {
        co_await *op;
        *at = Time::FrameCount();
    };
    auto tick = [](int* steps) -> Routine {
        for (;;) {
            ++*steps;
            co_await NextFrame();
        }
    };
    RoutineHandle bootRoutine = inBoot->StartRoutine(tick(&bootSteps));
    survivor->StartRoutine(awaitLoad(op, &doneAt));
    Application::RunFrames(2);
    op->SetActivationAllowed(true);
    Application::RunFrame();  // frame 3 activates at its end
    EXPECT_FALSE(bootRoutine.IsRunning());
    // One step runs inside StartRoutine and one in each of frames 1 to 3, giving 4. The scene is
    // replaced only after frame 3 has resumed its routines.
    EXPECT_EQ(bootSteps, 4);
    // For the same reason the waiting routine found the load unfinished in frame 3; it resumes in
    // frame 4.
    EXPECT_EQ(doneAt, -1);
    Application::RunFrame();
    EXPECT_EQ(doneAt, 4);
}

TEST_F(SceneManagerTest, AdditiveLoadKeepsActiveScene) {
    Scene boot = SceneManager::GetActiveScene();
    SceneManager::LoadScene("Lobby", SceneLoadMode::Additive);
    Application::RunFrame();
    EXPECT_EQ(SceneManager::GetActiveScene(), boot);
    EXPECT_EQ(SceneManager::SceneCount(), 2);
    EXPECT_EQ(SceneManager::GetSceneAt(1).Name(), "Lobby");
    // No unload entry appears, because an additive load replaces nothing.
    EXPECT_EQ(events, std::vector<std::string>{"loaded Lobby"});
}

TEST_F(SceneManagerTest, HeldLoadHoldsTheQueueBehindIt) {
    SceneLoad* held = SceneManager::BeginLoad("Lobby");
    held->SetActivationAllowed(false);
    SceneLoad* next = SceneManager::BeginLoad("Boot");
    Application::RunFrames(2);
    // This load is not held itself, yet it cannot overtake the one in front of it.
    EXPECT_FALSE(next->IsDone());
    held->SetActivationAllowed(true);
    Application::RunFrame();
    EXPECT_TRUE(held->IsDone());
    // Releasing the first load lets both finish in one frame: Lobby replaces Boot, then a new Boot
    // replaces Lobby. Boot was active at the start too, so the IsDone checks are what prove that
    // both loads ran.
    EXPECT_TRUE(next->IsDone());
    EXPECT_EQ(SceneManager::GetActiveScene().Name(), "Boot");
}

TEST_F(SceneManagerTest, UnknownScenesAreRefusedWithAnError) {
    Testing::LogCapture log;
    EXPECT_EQ(SceneManager::BeginLoad("Nowhere"), nullptr);
    EXPECT_EQ(SceneManager::LoadBuilderSceneAsync("Nowhere"), nullptr);
    EXPECT_EQ(log.Count(LogType::Error), 2u);
    // Registered but not in the build list, so the scene can be loaded by its builder's name while
    // its build index is -1.
    SceneManager::RegisterSceneBuilder("FromCatalog", [](Scene) {});
    SceneLoad* op = SceneManager::LoadBuilderSceneAsync("FromCatalog");
    ASSERT_NE(op, nullptr);
    Application::RunFrame();
    EXPECT_EQ(SceneManager::GetActiveScene().Name(), "FromCatalog");
    EXPECT_EQ(SceneManager::GetActiveScene().BuildIndex(), -1);
}

}  // namespace
