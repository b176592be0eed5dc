/*
 * Walks the single AnalyticsLifecycleHook through its whole life: created by the first Ensure,
 * handed to the latest caller, kept across a scene change, and removed by its owner's Release. The
 * steps build on each other, so their order matters.
 */
#include "analytics/Runtime/Internal/AnalyticsLifecycleHook.h"

#include "analytics/Runtime/AnalyticsSubsystem.h"

#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"

#include <gtest/gtest.h>

using namespace RuRoviVevuzivad::Analytics;
using Internal::AnalyticsLifecycleHook;

namespace {

class AnalyticsLifecycleHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Log::SetStderrEnabled(false);
        Engine::Application::UseManualClock();
        // "Second" has to be among the build scenes, since the test loads it by name later on.
        Engine::SceneManager::SetBuildScenes({"First", "Second"});
        Engine::Application::RunStartup();
    }
};

TEST_F(AnalyticsLifecycleHookTest, OneHiddenSurvivingHookWhoseLatestCallerOwnsIt) {
    AnalyticsSubsystem first;
    AnalyticsSubsystem second;
    AnalyticsLifecycleHook::Ensure(&first);
    AnalyticsLifecycleHook* hook = AnalyticsLifecycleHook::Instance();
    ASSERT_NE(hook, nullptr);
    AnalyticsLifecycleHook::Ensure(&second);
    EXPECT_EQ(AnalyticsLifecycleHook::Instance(), hook);
    EXPECT_EQ(hook->Owner(), &second);
    EXPECT_EQ(Engine::FindAll<AnalyticsLifecycleHook>(true).size(), 1u);
    EXPECT_EQ(hook->Entity()->Name(), "[AnalyticsLifecycleHook]");
    EXPECT_EQ(hook->Entity()->Flags(), Engine::ObjectFlags::HiddenAndNeverSaved);

    Engine::SceneManager::LoadScene("Second");
    Engine::Application::RunFrame(0.1f);
    // Stops the test if the scene did not really change; otherwise the hook's survival would prove
    // nothing.
    ASSERT_EQ(Engine::SceneManager::GetActiveScene().Name(), "Second");
    EXPECT_EQ(AnalyticsLifecycleHook::Instance(), hook);

    // Only the owner's release removes it.
    AnalyticsLifecycleHook::Release(&first);
    EXPECT_EQ(AnalyticsLifecycleHook::Instance(), hook);
    AnalyticsLifecycleHook::Release(&second);
    EXPECT_EQ(AnalyticsLifecycleHook::Instance(), nullptr);
    // Instance() is already null at this point; the entity itself is looked up only after another
    // frame has run.
    Engine::Application::RunFrame(0.1f);
    EXPECT_EQ(Engine::Entity::Find("[AnalyticsLifecycleHook]"), nullptr);

    // A destroyed hook is replaced by the next Ensure.
    AnalyticsLifecycleHook::Ensure(&first);
    ASSERT_NE(AnalyticsLifecycleHook::Instance(), nullptr);
    // This bypasses Release, so the hook disappears while first still owns it. Ensure is then
    // called by that same owner and must notice the dead object, not just compare owners.
    Engine::DestroyNow(AnalyticsLifecycleHook::Instance()->Entity());
    AnalyticsLifecycleHook::Ensure(&first);
    ASSERT_NE(AnalyticsLifecycleHook::Instance(), nullptr);
    EXPECT_EQ(AnalyticsLifecycleHook::Instance()->Owner(), &first);
}

}  // namespace
