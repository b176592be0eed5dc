// The boot screen in the real boot scene, against the real boot component. The web player skips
// the hot update and enters at once, so the hold on the next scene and its release are those of
// the real enter routine and scene manager; on Android a loopback version service decides the
// fatal stops whose button the test clicks. Where the flow enters the game after a stop, the
// package carries the sample game module as its baseline code.
#include "Scripts/AOT/Boot/BootLaunchNotice.h"

#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/UI/Button.h"
#include "Engine/UI/EventSystem.h"
#include "Engine/UI/Slider.h"
#include "Engine/UI/Text.h"
#include "Engine/Util/Crypto.h"
#include "Scripts/AOT/Boot/BootUpdater.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Engine::Application;
using Engine::Entity;
using Engine::SceneManager;
using Velmo::AOT::BootLaunchNotice;
using Velmo::AOT::BootUpdater;
using UiText = Engine::UI::Text;

// The boot scene's labels, found by their objects once the scene is built.
UiText* Label(std::string_view objectName) {
    Entity* object = Entity::Find(objectName);
    return object ? object->GetComponent<UiText>() : nullptr;
}
UiText* StatusText() { return Label("StatusText"); }

class BootLaunchNoticeFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::UseManualClock();
        Application::SetPackagedDataFolder(_packaged.Path());
        Application::SetPersistentDataFolder(_persistent.Path());
        Application::SetPlatform(Engine::Platform::WebPlayer);
        SceneManager::RegisterSceneBuilder("Lobby", [](Engine::Scene) { Entity::Create("LobbyMarker"); });
        SceneManager::SetBuildScenes({"Boot", "Lobby"});
    }

    // Boots and runs frames of 1/8 s until the lobby is the active scene (at most 20 s of engine
    // time, and as much real time for the packaged-file reads); records when the entering phase
    // began and when the lobby came in.
    void BootUntilLobby() {
        Application::RunStartup();
        RunUntilLobby();
    }
    void RunUntilLobby() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (SceneManager::GetActiveScene().Name() != "Lobby" && Engine::Time::UnscaledTime() < 20.0f &&
               std::chrono::steady_clock::now() < deadline) {
            Application::RunFrame(0.125f);
            if (UiText* status = StatusText(); !enteredAt && status && status->Value() == "进入游戏中")
                enteredAt = Engine::Time::UnscaledTime();
        }
        if (SceneManager::GetActiveScene().Name() == "Lobby") lobbyAt = Engine::Time::UnscaledTime();
    }

    Engine::Testing::LogCapture log;
    std::optional<float> enteredAt;
    std::optional<float> lobbyAt;

private:
    Engine::Testing::TempDir _packaged;
    Engine::Testing::TempDir _persistent;
};

TEST_F(BootLaunchNoticeFlowTest, NextSceneWaitsForTheBarToFinishTheEnteringPhase) {
    Application::SetCommandLineArgs({"velmo-player"});
    BootUntilLobby();
    ASSERT_TRUE(enteredAt);
    ASSERT_TRUE(lobbyAt);
    EXPECT_GE(*enteredAt, BootLaunchNotice::MinPhaseSeconds);
    // Released on the first frame at least 1.5 s into the entering phase; the load completes at
    // the end of that frame.
    EXPECT_NEAR(*lobbyAt, *enteredAt + BootLaunchNotice::MinPhaseSeconds, 0.01f);
    EXPECT_NE(Entity::Find("LobbyMarker"), nullptr);
}

// A screen whose bar cannot run (gone before the first frame) or that is gone itself never holds
// the lobby: it comes in at once, without an entering phase.
class BootLaunchNoticeWithoutBarTest : public BootLaunchNoticeFlowTest,
                                       public ::testing::WithParamInterface<const char*> {};

TEST_P(BootLaunchNoticeWithoutBarTest, LobbyIsNotHeld) {
    Application::SetCommandLineArgs({"velmo-player"});
    Application::RunStartup();
    Engine::DestroyNow(Entity::Find(GetParam()));
    RunUntilLobby();
    ASSERT_TRUE(lobbyAt);
    EXPECT_LT(*lobbyAt, BootLaunchNotice::MinPhaseSeconds);
    EXPECT_FALSE(enteredAt);
}

INSTANTIATE_TEST_SUITE_P(MissingPart, BootLaunchNoticeWithoutBarTest, ::testing::Values("Progress", "BootLaunchNotice"));

TEST_F(BootLaunchNoticeFlowTest, StressClientScreenHoldsNothing) {
    Application::SetCommandLineArgs({"velmo-player", "-velmoStressClient"});
    BootUntilLobby();
    ASSERT_TRUE(lobbyAt);
    EXPECT_LT(*lobbyAt, BootLaunchNotice::MinPhaseSeconds);
    EXPECT_FALSE(enteredAt);
}

// On Android: the real boot scene, its boot component asking the loopback version service.
class BootLaunchNoticeStopTest : public BootLaunchNoticeFlowTest {
protected:
    void SetUp() override {
        BootLaunchNoticeFlowTest::SetUp();
        Application::SetPlatform(Engine::Platform::Android);
        Application::SetCommandLineArgs({"velmo-player"});
        Application::SetVersion("1.4.0");
    }

    void BootAgainst(std::string manifest) {
        server.Respond("GET", "/api/v1/version", 200, std::move(manifest), "application/json");
        Application::RunStartup();
        BootUpdater* boot = Engine::FindFirst<BootUpdater>();
        ASSERT_NE(boot, nullptr);
        boot->config.serverBaseUrl = server.BaseUrl();  // before it starts, on the first frame
    }

    // Runs frames until the predicate holds (ten seconds of real time at most).
    static bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Application::RunFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The package's baseline copy of the sample game module, so that a fallback can enter.
    void PackageBaseline() {
        std::ifstream in(VELMO_HOTUPDATE_MODULE, std::ios::binary);
        const std::string module(std::istreambuf_iterator<char>(in), {});
        ASSERT_FALSE(module.empty());
        const std::filesystem::path root = std::filesystem::path(Application::PackagedDataFolder()) / "HotUpdateBaseline" / "android";
        std::filesystem::create_directories(root);
        std::ofstream(root / "Velmo.HotUpdate.dll", std::ios::binary) << module;
        std::ofstream(root / "archive.json", std::ios::binary)
            << R"({"dllSha256":")" + Engine::Crypto::Sha256Hex(module) + R"("})";
    }

    static bool InLobby() { return SceneManager::GetActiveScene().Name() == "Lobby"; }
    static bool FatalShown() { return Entity::Find("FatalText") != nullptr; }  // Find sees active objects only
    static bool ClickAction() {
        Entity* action = Entity::Find("ActionButton");
        return action && Engine::UI::EventSystem::Current()->Click(action->GetComponent<Engine::UI::Button>());
    }

    Engine::Testing::LoopbackServer server;
};

TEST_F(BootLaunchNoticeStopTest, ForcedUpdateOffersTheDownloadAndNeverTheSkip) {
    BootAgainst(R"({"fullVersion":"2.0.0.0.0_android","appVersion":"2.0.0","minAppVersion":"2.0.0",
                   "packageUrl":"https://dl.example.test/velmo-2.0.0.apk"})");
    ASSERT_TRUE(RunUntil(FatalShown));
    EXPECT_EQ(Label("FatalText")->Value(), "需要安装整包 2.0.0。当前壳 1.4.0。请点下方按钮下载。");
    EXPECT_EQ(Label("ActionButton")->Value(), "下载整包");

    Engine::UI::Slider* bar = Engine::FindFirst<Engine::UI::Slider>();
    const float frozen = bar->Value();
    Application::RunFrames(120);
    EXPECT_EQ(bar->Value(), frozen);
    EXPECT_LE(frozen, 0.46f);

    EXPECT_TRUE(ClickAction());
    Application::RunFrames(3);
    EXPECT_EQ(Application::OpenedUrls(), (std::vector<std::string>{"https://dl.example.test/velmo-2.0.0.apk"}));
    EXPECT_EQ(StatusText()->Value(), "检查更新中...");
    EXPECT_FALSE(log.Contains("已放弃远端热更"));
}

TEST_F(BootLaunchNoticeStopTest, OlderShellWithoutPackageOffersTheSkipAfterTheFatalText) {
    BootAgainst(R"({"fullVersion":"1.5.0.0.0_android","appVersion":"1.5.0"})");
    ASSERT_TRUE(RunUntil(FatalShown));
    EXPECT_EQ(Label("FatalText")->Value(), "壳版本不匹配：本地 1.4.0，远端 1.5.0。服务器还没有整包下载。");
    EXPECT_EQ(Label("ActionButton")->Value(), "跳过热更，进入游戏");

    // The package holds no baseline code either, so the skip ends in a second fatal stop.
    EXPECT_TRUE(ClickAction());
    EXPECT_EQ(StatusText()->Value(), "正在跳过热更…");
    ASSERT_TRUE(RunUntil([] { return Label("FatalText")->Value() != "壳版本不匹配：本地 1.4.0，远端 1.5.0。服务器还没有整包下载。"; }));
    EXPECT_TRUE(log.Contains("[BootUpdater] 已放弃远端热更，尝试包内基准代码…"));
    EXPECT_EQ(Label("FatalText")->Value(), "手动跳过远端热更；包内基准 DLL 也不可用，停留在 Boot。");
    EXPECT_TRUE(Application::OpenedUrls().empty());
}

// After a stop, the flow may still enter the game: by the skip, or by a second BeginUpdate of the
// game code. The frozen screen then lets the lobby in.
TEST_F(BootLaunchNoticeStopTest, SkipAfterAnOlderShellStopEntersTheLobby) {
    PackageBaseline();
    BootAgainst(R"({"fullVersion":"1.5.0.0.0_android","appVersion":"1.5.0"})");
    ASSERT_TRUE(RunUntil(FatalShown));
    EXPECT_TRUE(ClickAction());
    EXPECT_TRUE(RunUntil(InLobby));
    EXPECT_TRUE(log.Contains("[BootUpdater] 已放弃远端热更，尝试包内基准代码…"));
}

TEST_F(BootLaunchNoticeStopTest, SecondUpdateAfterAForcedUpdateStopEntersTheLobby) {
    PackageBaseline();
    BootAgainst(R"({"fullVersion":"2.0.0.0.0_android","appVersion":"2.0.0","minAppVersion":"2.0.0",
                   "packageUrl":"https://dl.example.test/velmo-2.0.0.apk"})");
    ASSERT_TRUE(RunUntil(FatalShown));
    server.Respond("GET", "/api/v1/version", 200, R"({"fullVersion":"1.4.0.0.0_android","appVersion":"1.4.0"})",
                   "application/json");
    Engine::FindFirst<BootUpdater>()->BeginUpdate();
    EXPECT_TRUE(RunUntil(InLobby));
}

}  // namespace
