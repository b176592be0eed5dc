// The player booting the shell in-process on the packaged layout, as `make run` does: with no
// version service reachable it falls back to the packaged baseline code, enters the game module
// and loads "Lobby".
#include "tests/Player/InProcessPlayer.h"

#include "Player/BootOutcomeWatch.h"

#include "Engine/Core/Application.h"
#include "Engine/Objects/Component.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Scripts/AOT/Boot/BootUpdateReport.h"
#include "Scripts/AOT/Boot/LanApiSettings.h"
#include "Scripts/AOT/Boot/LocalPlayerIdentity.h"
#include "tests/Scripts/AOT/Analytics/TelemetryFixture.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/ModuleImageFields.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <elf.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using Velmo::AOT::BootUpdateReport;

// A port on 127.0.0.1 that nothing listens on: bound once to learn a free number, then closed.
int ClosedLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, and getsockname then reads the chosen number back
    // into the same structure.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port is stored in network byte order and has to be swapped before it is printed into a
    // URL.
    return ntohs(addr.sin_port);
}

// The image cut just after its dynamic section: its name still reads, its last loadable segment
// runs past the end.
std::string CutAfterDynamicSection(std::string image) {
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_DYNAMIC) image.resize(segment.p_offset + segment.p_filesz);
    }
    return image;
}

// Rewrites a file with its bytes damaged.
void Damage(const std::filesystem::path& file, const std::function<std::string(std::string)>& damage) {
    const std::string damaged = damage(Engine::Testing::ReadWholeFile(file));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
}

// Quits the application on the first frame its condition holds.
class QuitWhen final : public Engine::Component {
public:
    std::function<bool()> condition;
    void Update() override {
        // The condition is assigned only after the component has been added, so an empty one has
        // to be tolerated; calling an empty std::function would throw.
        if (condition && condition()) Engine::Application::Quit();
    }
};

TEST(PlayerBoot, OfflineBootEntersTheGameModuleAndLoadsTheLobby) {
    Engine::Testing::TempDir persistent;
    Engine::Testing::LogCapture log;
    Engine::Log::SetStderrEnabled(false);

    // The server chosen on an earlier launch is gone.
    Engine::Application::SetPersistentDataFolder(persistent.Path());
    Engine::PreferenceStore::SetString(Velmo::AOT::LanApiSettings::BootstrapUrlKey,
                                   "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
    Engine::PreferenceStore::Save();

    bool lobbyLoaded = false;
    Engine::SceneManager::SceneLoaded().Subscribe([&](Engine::Scene scene, Engine::SceneLoadMode) {
        if (scene.Name() != "Lobby") return;
        lobbyLoaded = true;
        Engine::Application::Quit();
    });

    const auto [status, screen] = Velmo::Testing::BootInProcess(VELMO_PACKAGE_DIR, persistent.Path(), 30);

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(lobbyLoaded);
    EXPECT_EQ(BootUpdateReport::Outcome(), "failed_baseline");
    EXPECT_THAT(BootUpdateReport::Reason(), ::testing::StartsWith("版本请求失败: "));
    EXPECT_TRUE(log.Contains("[HotUpdateEntry] Start: game module entered"));
    EXPECT_TRUE(log.Contains("[BootUpdater] 加载场景 Lobby…"));
    EXPECT_EQ(log.Count(Engine::LogType::Error), 0u);
    EXPECT_GE(BootUpdateReport::SceneLoadedAt(), BootUpdateReport::EnteredAt());
    EXPECT_GE(BootUpdateReport::EnteredAt(), 0.0f);
    // The boot screen was drawn and ran into its entering phase.
    EXPECT_THAT(screen, ::testing::HasSubstr("进入游戏中"));
}

// Boots offline on a copy of the package whose baseline module is damaged: the boot stops on the
// boot screen with the baseline-unavailable line, and the process lives to say so.
void ExpectOfflineBootStopsOnDamagedBaseline(const std::function<std::string(std::string)>& damage,
                                             const std::string& failure) {
    Engine::Testing::TempDir persistent;
    Engine::Testing::TempDir package;
    Engine::Testing::LogCapture log;
    Engine::Log::SetStderrEnabled(false);
    std::filesystem::copy(VELMO_PACKAGE_DIR, package.Path(), std::filesystem::copy_options::recursive);
    Damage(std::filesystem::path(package.Path()) / "HotUpdateBaseline/android/Velmo.HotUpdate.dll", damage);

    Engine::Application::SetPersistentDataFolder(persistent.Path());
    Engine::PreferenceStore::SetString(Velmo::AOT::LanApiSettings::BootstrapUrlKey,
                                   "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
    Engine::PreferenceStore::Save();
    const std::string stop = "包内基准 DLL 也不可用，停留在 Boot。";
    const Engine::EventToken quitOnStop = Engine::Log::AddMessageHandler(
        [&stop](const std::string& message, const std::string&, Engine::LogType) {
            if (message.find(stop) != std::string::npos) Engine::Application::Quit();
        });

    const auto [status, screen] = Velmo::Testing::BootInProcess(package.Path(), persistent.Path(), 30);
    Engine::Log::RemoveMessageHandler(quitOnStop);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(BootUpdateReport::Outcome(), "failed_stop");
    EXPECT_TRUE(log.Contains("加载程序集失败: Bad module image: " + failure));
    EXPECT_THAT(screen, ::testing::HasSubstr(stop));
    EXPECT_FALSE(log.Contains("[HotUpdateEntry] Start"));
}

TEST(PlayerBoot, OfflineBootWithACutBaselineStopsOnTheBootScreen) {
    ExpectOfflineBootStopsOnDamagedBaseline(CutAfterDynamicSection, "the module image is cut short");
}

// A relocation naming a symbol past the symbol table once sent the dynamic loader out of the image.
TEST(PlayerBoot, OfflineBootWithADamagedBaselineSymbolIndexStopsOnTheBootScreen) {
    ExpectOfflineBootStopsOnDamagedBaseline(
        [](std::string image) {
            return Engine::Testing::ModuleImageFields(std::move(image)).With("jmprel[0].sym", 0xFFFFFF);
        },
        "the module image has damaged relocations");
}

TEST(PlayerBoot, UnsavablePreferenceStoreStillLogsTheLoginAndTheBootResult) {
    Engine::Testing::TempDir persistent;
    Engine::Testing::LogCapture log;
    Engine::Testing::LoopbackServer server;
    Velmo::Testing::IngestService ingest(server);
    Engine::Log::SetStderrEnabled(false);
    Velmo::Internal::GameAnalyticsSettings::OverrideForTests(server.Url("/analytics"), Velmo::Testing::TestProjectKey);

    // A first start (no identity stored) whose preference file's path is a folder: every save fails.
    Engine::Application::SetPersistentDataFolder(persistent.Path());
    Engine::PreferenceStore::SetString(Velmo::AOT::LanApiSettings::BootstrapUrlKey,
                                   "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
    std::filesystem::create_directories(Engine::PreferenceStore::FilePath());

    const auto delivered = [&ingest] {
        return !ingest.Named("login").empty() && !ingest.Named("hotupdate_result").empty();
    };
    bool lobbyLoaded = false;
    Engine::SceneManager::SceneLoaded().Subscribe([&](Engine::Scene scene, Engine::SceneLoadMode) {
        if (scene.Name() != "Lobby") return;
        lobbyLoaded = true;
        Engine::Entity* waiter = Engine::Entity::Create("QuitWhenDelivered");
        Engine::KeepAcrossSceneLoads(waiter);
        waiter->AddComponent<QuitWhen>()->condition = delivered;
    });

    const int status = Velmo::Testing::BootInProcess(VELMO_PACKAGE_DIR, persistent.Path(), 20).status;

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(lobbyLoaded);
    EXPECT_EQ(log.Count(Engine::LogType::Exception), 0u);
    EXPECT_TRUE(log.Contains("[LocalPlayerIdentity] PreferenceStore.Save failed: ", Engine::LogType::Warning));
    ASSERT_TRUE(delivered());
    // The events carry the identity kept in memory.
    const std::string uuid = Velmo::AOT::LocalPlayerIdentity::GetUuid();
    EXPECT_EQ(uuid.size(), 32u);
    EXPECT_EQ(ingest.Named("login").front().at("user_id"), uuid);
    EXPECT_EQ(ingest.Named("hotupdate_result").front().at("props").at("outcome"), "failed_baseline");
}

// Boots on a copy of the package until the time limit stops the player; the exit status it gives.
// One boot per process: the game module loads once per process, so each road is its own test.
enum class Road { Entered, CutBaseline, VersionServiceStalls };

int StatusAtTheTimeLimit(Road road) {
    Engine::Testing::TempDir persistent;
    Engine::Testing::TempDir package;
    Engine::Testing::LoopbackServer server;
    server.Get("/api/v1/version",
               [](const Engine::Testing::LoopbackRequest&, Engine::Testing::LoopbackResponse& r) { r.stall = true; });
    Engine::Log::SetStderrEnabled(false);
    std::filesystem::copy(VELMO_PACKAGE_DIR, package.Path(), std::filesystem::copy_options::recursive);
    if (road == Road::CutBaseline)
        Damage(std::filesystem::path(package.Path()) / "HotUpdateBaseline/android/Velmo.HotUpdate.dll",
               CutAfterDynamicSection);
    Engine::Application::SetPersistentDataFolder(persistent.Path());
    Engine::PreferenceStore::SetString(Velmo::AOT::LanApiSettings::BootstrapUrlKey,
                                       road == Road::VersionServiceStalls
                                           ? server.BaseUrl()
                                           : "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
    Engine::PreferenceStore::Save();

    Velmo::Player::BootOutcomeWatch watch;
    return Velmo::Testing::BootInProcess(package.Path(), persistent.Path(), 2, &watch).status;
}

TEST(PlayerBoot, StatusAtTheTimeLimitIsZeroOnceTheGameWasEntered) {
    EXPECT_EQ(StatusAtTheTimeLimit(Road::Entered), Velmo::Player::PlayerRunner::EnteredStatus);
}

TEST(PlayerBoot, StatusAtTheTimeLimitIsThreeAfterAFatalStopOnTheBootScreen) {
    EXPECT_EQ(StatusAtTheTimeLimit(Road::CutBaseline), Velmo::Player::PlayerRunner::FatalStatus);
}

TEST(PlayerBoot, StatusAtTheTimeLimitIsOneWhileTheBootIsStillUnderWay) {
    EXPECT_EQ(StatusAtTheTimeLimit(Road::VersionServiceStalls), Velmo::Player::PlayerRunner::BootingStatus);
}

}  // namespace
