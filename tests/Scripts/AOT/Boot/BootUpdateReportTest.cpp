/*
 * Drives a static boot record through its setters and reads it back through its getters. A manual
 * clock moves time by the amounts passed to RunFrame, so the recorded moments can be compared by
 * exact differences. The first outcome and the first start mark hold until a reset, while the
 * needs flags and the entered and scene-loaded stamps take the latest call. The engine's
 * RunStartup performs that reset, and the last tests fix its place: it wipes what came before, yet
 * precedes hooks of the CodeLoaded stage.
 */
#include "Scripts/AOT/Boot/BootUpdateReport.h"

#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"

#include <gtest/gtest.h>

using Velmo::AOT::BootUpdateReport;

namespace {

// Serves both the untouched record and the record after a reset, so the two states cannot drift
// apart. An unset moment is -1, below any clock reading, which lets a caller test "not happened
// yet" with a plain "< 0".
void ExpectInitial() {
    EXPECT_FALSE(BootUpdateReport::HasResult());
    EXPECT_EQ(BootUpdateReport::Outcome(), "");
    EXPECT_EQ(BootUpdateReport::Reason(), "");
    EXPECT_FALSE(BootUpdateReport::NeededCode());
    EXPECT_FALSE(BootUpdateReport::NeededRes());
    EXPECT_EQ(BootUpdateReport::StartedAt(), -1.0f);
    EXPECT_EQ(BootUpdateReport::EnteredAt(), -1.0f);
    EXPECT_EQ(BootUpdateReport::SceneLoadedAt(), -1.0f);
}

class BootUpdateReportTest : public ::testing::Test {
protected:
    void SetUp() override { Engine::Application::UseManualClock(); }
};

}  // namespace

TEST_F(BootUpdateReportTest, StartsUnset) { ExpectInitial(); }

TEST_F(BootUpdateReportTest, FirstOutcomeWinsReasonIncluded) {
    BootUpdateReport::SetOutcome("manual_skip", "");
    BootUpdateReport::SetOutcome("failed_stop", "代码热更下载/加载失败");
    EXPECT_TRUE(BootUpdateReport::HasResult());
    EXPECT_EQ(BootUpdateReport::Outcome(), "manual_skip");
    EXPECT_EQ(BootUpdateReport::Reason(), "");
}

TEST_F(BootUpdateReportTest, NullOutcomeAndReasonBecomeEmptyButCount) {
    BootUpdateReport::SetOutcome(std::nullopt, std::nullopt);
    // HasResult cannot be derived from the outcome text: here the text is empty, yet the slot is
    // taken, so the "updated" that follows is dropped.
    EXPECT_TRUE(BootUpdateReport::HasResult());
    EXPECT_EQ(BootUpdateReport::Outcome(), "");
    EXPECT_EQ(BootUpdateReport::Reason(), "");
    BootUpdateReport::SetOutcome("updated", std::nullopt);
    EXPECT_EQ(BootUpdateReport::Outcome(), "");
}

TEST_F(BootUpdateReportTest, MomentsComeFromTheRealTimeClock) {
    // A stopped game clock must not stop the moments.
    Engine::Time::SetTimeScale(0.0f);
    Engine::Application::RunFrame(0.5f);
    BootUpdateReport::MarkStart();
    Engine::Application::RunFrame(0.25f);
    BootUpdateReport::MarkStart();  // only the first call after a reset counts
    // The mark falls after the 0.5 s frame and the clock then moves 0.25 s, so the start lies 0.25
    // s back. Had the second mark counted, the start would equal the current time.
    EXPECT_FLOAT_EQ(BootUpdateReport::StartedAt(), Engine::Time::RealtimeSinceStartup() - 0.25f);
    EXPECT_GE(BootUpdateReport::StartedAt(), 0.5f);

    BootUpdateReport::MarkEntered();
    BootUpdateReport::MarkSceneLoaded();
    Engine::Application::RunFrame(1.0f);
    BootUpdateReport::MarkEntered();  // later stamps overwrite
    BootUpdateReport::MarkSceneLoaded();
    const float now = Engine::Time::RealtimeSinceStartup();
    EXPECT_FLOAT_EQ(BootUpdateReport::EnteredAt(), now);
    EXPECT_FLOAT_EQ(BootUpdateReport::SceneLoadedAt(), now);
    // Start to entry spans the 0.25 s and the 1.0 s frames: 1.25 s.
    EXPECT_FLOAT_EQ(BootUpdateReport::EnteredAt() - BootUpdateReport::StartedAt(), 1.25f);
}

TEST_F(BootUpdateReportTest, MarkNeedsOverwrites) {
    BootUpdateReport::MarkNeeds(true, true);
    BootUpdateReport::MarkNeeds(false, true);
    // The flags are replaced as a pair and not merged, so a true from the first call does not
    // stick.
    EXPECT_FALSE(BootUpdateReport::NeededCode());
    EXPECT_TRUE(BootUpdateReport::NeededRes());
}

TEST_F(BootUpdateReportTest, StartUpClearsEverythingAtTheRegistrationStage) {
    Engine::Application::RunFrame(0.5f);
    BootUpdateReport::SetOutcome("failed_baseline", "版本请求失败: timeout");
    BootUpdateReport::MarkNeeds(true, true);
    BootUpdateReport::MarkStart();
    BootUpdateReport::MarkEntered();
    BootUpdateReport::MarkSceneLoaded();

    // Each field holds a non-initial value by now, so a field missed by the reset would show up in
    // ExpectInitial.
    Engine::Application::RunStartup();
    ExpectInitial();

    // After the reset the record takes a new outcome and a new start.
    BootUpdateReport::SetOutcome("up_to_date", "");
    BootUpdateReport::MarkStart();
    EXPECT_EQ(BootUpdateReport::Outcome(), "up_to_date");
    EXPECT_GE(BootUpdateReport::StartedAt(), 0.0f);
}

TEST_F(BootUpdateReportTest, ResetComesBeforeEveryLaterStartUpStage) {
    // What the boot scene and later hooks record during start-up must survive it.
    Engine::Application::RegisterStartupHook(
        Engine::StartupStage::CodeLoaded,
        [] {
            BootUpdateReport::SetOutcome("skipped", "");
            BootUpdateReport::MarkNeeds(true, false);
            BootUpdateReport::MarkStart();
        },
        "test: record during start-up");
    Engine::Application::RunStartup();
    EXPECT_TRUE(BootUpdateReport::HasResult());
    EXPECT_EQ(BootUpdateReport::Outcome(), "skipped");
    EXPECT_TRUE(BootUpdateReport::NeededCode());
    EXPECT_GE(BootUpdateReport::StartedAt(), 0.0f);
}
