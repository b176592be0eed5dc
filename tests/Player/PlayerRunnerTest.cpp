/*
 * Runs PlayerRunner::Run from boot to exit inside the test process and checks what it leaves
 * behind: the status, the frame count, the captured output and the Application settings. The two
 * successful runs register a builder for the "Boot" scene first, because its component is how they
 * reach into the running loop. The frame limit in the options makes these runs return.
 */
#include "Player/PlayerRunner.h"

#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/UI/Text.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace Engine;
using Velmo::Player::PlayerOptions;
using Velmo::Player::PlayerRunner;

namespace {

class OpensUrl : public Component {
protected:
    void Start() override { Application::OpenURL("https://example.invalid/full-package.apk"); }
    void OnQuit() override { ++quitCalls; }
    // True for exactly one earlier OnQuit: a destroy without a quit, or after two, leaves it
    // false.
    void OnDestroy() override { destroyedAfterQuit = quitCalls == 1; }

public:
    // Static, because the component is gone by the time Run returns and the test reads the
    // results.
    static inline int quitCalls = 0;
    static inline bool destroyedAfterQuit = false;
};

TEST(PlayerRunner, BootsAppliesOptionsAndQuitsAtTheFrameLimit) {
    Testing::TempDir dir;
    SceneManager::RegisterSceneBuilder("Boot", [](Scene) { Entity::Create("boot")->AddComponent<OpensUrl>(); });
    int quitRequests = 0;
    // The comma expression counts the request and then returns true, which lets the quit go ahead.
    Application::AddWantsToQuit([&] { return ++quitRequests, true; });

    PlayerOptions options;
    options.persistentDataFolder = dir.File("new/persistent");  // created on the way
    options.packagedDataPath = dir.Path();
    options.platform = Platform::Linux;
    options.batchMode = true;
    options.frameLimit = 3;
    options.gameArgs = {"velmo-player", "-velmoStressClient"};

    testing::internal::CaptureStdout();
    int status = PlayerRunner::Run(options);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(Time::FrameCount(), 3);
    EXPECT_TRUE(Application::IsQuitting());
    EXPECT_EQ(quitRequests, 1);
    EXPECT_EQ(OpensUrl::quitCalls, 1);
    EXPECT_TRUE(OpensUrl::destroyedAfterQuit) << "objects are torn down after the quit notification";
    // The whole output is compared, so one more printed line from the run would fail here.
    EXPECT_EQ(out, "OpenURL: https://example.invalid/full-package.apk\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("new/persistent")));
    EXPECT_EQ(Application::PersistentDataFolder(), dir.File("new/persistent"));
    EXPECT_EQ(Application::PackagedDataFolder(), dir.Path());
    EXPECT_EQ(Application::Platform(), Platform::Linux);
    EXPECT_TRUE(Application::IsBatchMode());
    EXPECT_EQ(Application::CommandLineArgs(), options.gameArgs);
    EXPECT_EQ(Entity::Find("boot"), nullptr);
    EXPECT_FALSE(Application::IsManualClock());
}

// Counts its frames into its label, up to two.
class FrameLabel : public Engine::UI::Text {
protected:
    // The cap gives "frame 1", "frame 2", "frame 2", "frame 2" over four frames. The template
    // argument is spelled out so that both values given to min have one type.
    void Update() override { SetValue("frame " + std::to_string(std::min<std::int64_t>(Time::FrameCount(), 2))); }
};

TEST(PlayerRunner, DrawsTheScreenAfterFramesThatChangeItUnlessBatchMode) {
    Testing::TempDir dir;
    SceneManager::RegisterSceneBuilder("Boot", [](Scene) { Entity::Create("label")->AddComponent<FrameLabel>(); });
    PlayerOptions options;
    options.persistentDataFolder = dir.Path();
    options.packagedDataPath = dir.Path();
    options.frameLimit = 4;

    testing::internal::CaptureStdout();
    EXPECT_EQ(PlayerRunner::Run(options), 0);
    // Frames 3 and 4 set the text it already has, so four frames print two lines.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "frame 1\nframe 2\n");
}

TEST(PlayerRunner, MissingPackagedFolderIsAnError) {
    Testing::TempDir dir;
    PlayerOptions options;
    options.persistentDataFolder = dir.Path();
    options.packagedDataPath = dir.File("absent");
    options.frameLimit = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(PlayerRunner::Run(options), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("packaged data folder is not a directory"), std::string::npos);
    // The folder is checked before the loop starts, so no frame has run.
    EXPECT_EQ(Time::FrameCount(), 0);
}

}  // namespace
