// The entry into the game: the refusal without hot-update code, the local catalogs, the entry
// method, the ready event and the next scene from the build list or the package's content catalog,
// with and without a held activation. Most cases enter through the web player's automatic skip,
// whose entry does not require loaded code, with entry types this program registers itself.
#include "Scripts/AOT/Boot/BootUpdater.h"

#include "Engine/Code/TypeRegistrar.h"
#include "Engine/Content/ContentCatalogs.h"
#include "Engine/Core/Application.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/UI/EventSystem.h"
#include "Engine/Util/Exception.h"
#include "Scripts/AOT/Boot/BootUpdateReport.h"
#include "Scripts/AOT/Boot/PackedHashOverride.h"
#include "tests/Scripts/AOT/Boot/PackagedDataFixture.h"
#include "tests/Support/LoopbackServer.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace EnterFixture {

// Entry types of this test program, found by their full names like the game module's.
class CountingEntry {
public:
    // Static, so it outlives a single test when several run in one process; the fixture sets it
    // back to 0 in SetUp.
    static inline int starts = 0;
    static inline float reportSceneLoadedAtStart = 0.0f;
    static void Start() {
        ++starts;
        reportSceneLoadedAtStart = Velmo::AOT::BootUpdateReport::SceneLoadedAt();
    }
};

// Fails with a nested exception: "entry failed" outside, "no lobby server" inside. The two texts
// differ so that a test can tell which level reached the player.
class ThrowingEntry {
public:
    static void Start() {
        try {
            throw Engine::InvalidOperationException("no lobby server");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("entry failed"));
        }
    }
};

// Registration is what makes the types reachable by a configured string:
// "EnterFixture.CountingEntry" in the boot's config resolves to the C++ type
// ::EnterFixture::CountingEntry, and Start is exposed as its static method.
ENGINE_ASSEMBLY(EnterFixtureAssembly, "Velmo.EnterFixture");
ENGINE_TYPE(EnterFixtureAssembly, ::EnterFixture::CountingEntry, ENGINE_STATIC_METHOD(::EnterFixture::CountingEntry, Start))
ENGINE_TYPE(EnterFixtureAssembly, ::EnterFixture::ThrowingEntry, ENGINE_STATIC_METHOD(::EnterFixture::ThrowingEntry, Start))

}  // namespace EnterFixture

namespace Velmo::AOT {
namespace {

namespace fs = std::filesystem;
using Engine::Application;
using Engine::SceneManager;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

void WriteFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class BootEnterTest : public Testing::PackagedDataFixture {
protected:
    // The base fixture goes first, then the values these cases depend on. Having "Lobby" in the
    // build list selects the build-list road; cases for the content catalog replace the list with
    // one that holds "Boot" alone.
    void SetUp() override {
        PackagedDataFixture::SetUp();
        Application::SetCommandLineArgs({"velmo-player"});
        Application::SetPlatform(Engine::Platform::WebPlayer);
        SceneManager::SetBuildScenes({"Boot", "Lobby"});
        SceneManager::RegisterSceneBuilder("Lobby", [](Engine::Scene) { Engine::Entity::Create("LobbyRoot"); });
        EnterFixture::CountingEntry::starts = 0;
    }

    // The package's own content catalog, listing the Lobby scene.
    void PackageCatalogWithLobby() {
        // The key is the name the boot asks for and the id is the scene that gets loaded. They
        // agree here; a failing case further down lets them differ.
        WriteFile(fs::path(Engine::ContentCatalogs::RuntimePath()) / "catalog.json",
                  R"({"locatorId":"package","entries":[{"keys":["Lobby"],"type":"Scene","id":"Lobby"}]})");
    }
    // A readable catalog with no entries: initialisation succeeds and the lookup fails, unlike
    // having no catalog, where initialisation itself fails.
    void PackageCatalogWithout() {
        WriteFile(fs::path(Engine::ContentCatalogs::RuntimePath()) / "catalog.json",
                  R"({"locatorId":"package","entries":[]})");
    }

    // Runs no frame itself, so a test can still change the component after this returns, for
    // instance to hold the scene activation. The configure callback comes last and therefore
    // overrides the defaults set here.
    BootUpdater& MakeBoot(const std::function<void(BootUpdater&)>& configure = {}) {
        _boot = Engine::Entity::Create("BootUpdater")->AddComponent<BootUpdater>();
        _boot->config.serverBaseUrl = _server.BaseUrl();
        _boot->config.hotUpdateEntryType = "EnterFixture.CountingEntry";
        _boot->OnStatus.Subscribe([this](const std::string& s) { statuses.push_back(s); });
        _boot->OnFatal.Subscribe([this](const std::string& s) { fatals.push_back(s); });
        _boot->OnProgress.Subscribe([this](float p, const std::string& s) {
            if (s == "scene") sceneProgress.push_back(p);
        });
        _boot->OnReady.Subscribe([this] { ++ready; });
        if (configure) configure(*_boot);
        return *_boot;
    }

    static bool InLobby() { return SceneManager::GetActiveScene().Name() == "Lobby"; }

    // Tests the condition before each frame and once more at the end, so a condition that becomes
    // true in the last permitted frame still counts. A small maxFrames turns it into a check on
    // how quickly something happens.
    static bool RunUntil(const std::function<bool()>& done, int maxFrames = 600) {
        for (int i = 0; i < maxFrames && !done(); ++i) Application::RunFrame();
        return done();
    }

    Engine::Testing::LoopbackServer _server;
    BootUpdater* _boot = nullptr;
    std::vector<std::string> statuses;
    std::vector<std::string> fatals;
    std::vector<float> sceneProgress;
    int ready = 0;
};

TEST_F(BootEnterTest, HeldBuildListLoadWaitsAtFullProgressUntilReleased) {
    // Placed in the boot scene beforehand, so the test can see whether it is gone while the boot
    // scene is still the active one.
    Engine::Entity* events = Engine::Entity::Create("EventSystem");
    events->AddComponent<Engine::UI::EventSystem>();
    BootUpdater& boot = MakeBoot();
    boot.DeferSceneActivation();

    ASSERT_TRUE(RunUntil([&] { return !sceneProgress.empty() && sceneProgress.back() == 1.0f; }));
    // Extra frames after full progress separate a real hold from a load that merely needs another
    // frame.
    Application::RunFrames(5);
    EXPECT_FALSE(InLobby());
    EXPECT_TRUE(boot.IsEntering());
    EXPECT_FALSE(boot.CanSkip());
    EXPECT_EQ(EnterFixture::CountingEntry::starts, 1);
    EXPECT_EQ(ready, 1);
    EXPECT_GE(BootUpdateReport::EnteredAt(), 0.0f);
    EXPECT_LT(BootUpdateReport::SceneLoadedAt(), 0.0f);
    // The boot scene's event system went before the next scene's load.
    EXPECT_FALSE(Engine::IsAlive(events));
    EXPECT_THAT(statuses, Contains("加载场景 Lobby…"));
    // While entering, neither a restart nor a skip does anything.
    const std::size_t reported = statuses.size();
    boot.BeginUpdate();
    boot.SkipAndEnterGame();
    // An ignored call must not even report a status, so the count stays the same after both calls.
    EXPECT_EQ(statuses.size(), reported);

    boot.AllowSceneActivation();
    // The load is already complete, so the release has just the activation left to do; three
    // frames are the limit for it.
    ASSERT_TRUE(RunUntil(InLobby, 3));
    EXPECT_GE(BootUpdateReport::SceneLoadedAt(), BootUpdateReport::EnteredAt());
    EXPECT_THAT(fatals, IsEmpty());
}

TEST_F(BootEnterTest, EntryRunsWithoutHotUpdateCodeAfterAnAutomaticSkip) {
    // This program does not register that type, so the entry lookup fails. After an automatic skip
    // that costs a warning, and the ready event and the scene change still follow.
    MakeBoot([](BootUpdater& b) { b.config.hotUpdateEntryType = "Velmo.HotUpdate.HotUpdateEntry"; });

    ASSERT_TRUE(RunUntil(InLobby));
    EXPECT_TRUE(_log.Contains("[HotUpdateCodeLoader] 未找到入口类型 Velmo.HotUpdate.HotUpdateEntry",
                              Engine::LogType::Warning));
    EXPECT_EQ(ready, 1);
    EXPECT_THAT(fatals, IsEmpty());
}

TEST_F(BootEnterTest, EmptyNextSceneStaysInBootAfterTheEntry) {
    BootUpdater& boot = MakeBoot([](BootUpdater& b) { b.config.nextSceneName = ""; });

    // An empty scene name ends the boot after the entry and the ready event, with no load started.
    // The extra frames would expose a late one.
    ASSERT_TRUE(RunUntil([&] { return ready == 1; }));
    Application::RunFrames(3);
    EXPECT_EQ(EnterFixture::CountingEntry::starts, 1);
    EXPECT_THAT(statuses, Contains("未配置 nextSceneName，停留在 Boot 场景"));
    EXPECT_FALSE(boot.IsEntering());
    EXPECT_TRUE(Engine::IsAlive(&boot));
    EXPECT_LT(BootUpdateReport::SceneLoadedAt(), 0.0f);
}

TEST_F(BootEnterTest, ThrowingEntryStopsWithItsInnermostMessage) {
    BootUpdater& boot = MakeBoot([](BootUpdater& b) { b.config.hotUpdateEntryType = "EnterFixture.ThrowingEntry"; });

    ASSERT_TRUE(RunUntil([&] { return !fatals.empty(); }));
    // The message is unwrapped down to the inner exception; the outer "entry failed" does not
    // appear in the text.
    EXPECT_THAT(fatals, ElementsAre("热更入口初始化失败：no lobby server"));
    EXPECT_TRUE(_log.Contains("InvalidOperationException: no lobby server", Engine::LogType::Exception));
    EXPECT_EQ(ready, 0);
    // The entry method runs before the entered stamp and the ready event, so a throw leaves both
    // untouched and opens the way for another attempt.
    EXPECT_LT(BootUpdateReport::EnteredAt(), 0.0f);
    EXPECT_FALSE(boot.IsEntering());
    EXPECT_TRUE(boot.CanSkip());

    // Not entering any more: a new run enters again.
    boot.config.hotUpdateEntryType = "EnterFixture.CountingEntry";
    boot.BeginUpdate();
    ASSERT_TRUE(RunUntil(InLobby));
    // One start in total: the first run called the throwing type, which does not touch this
    // counter.
    EXPECT_EQ(EnterFixture::CountingEntry::starts, 1);
}

TEST_F(BootEnterTest, FailedLocalCatalogsStopAContentCatalogScene) {
    SceneManager::SetBuildScenes({"Boot"});  // no package catalog either
    MakeBoot();

    ASSERT_TRUE(RunUntil([&] { return !fatals.empty(); }));
    ASSERT_EQ(fatals.size(), 1u);
    EXPECT_THAT(fatals[0], ::testing::StartsWith("本地 ContentCatalog 初始化失败，无法加载热更场景。"));
    // For a scene outside the build list the catalogs are a precondition, checked before the entry
    // method. A failure there means that no game code has been started.
    EXPECT_EQ(EnterFixture::CountingEntry::starts, 0);
    EXPECT_EQ(ready, 0);
}

TEST_F(BootEnterTest, FailedLocalCatalogsArePassedOverForABuildListScene) {
    // With no package catalog written the initialisation fails here too, but "Lobby" is in the
    // build list and does not need it. The text set here must be gone by the time the lobby is
    // active, so a table from an earlier run cannot linger.
    PackedHashOverride::Set("stale table");
    MakeBoot();

    ASSERT_TRUE(RunUntil(InLobby));
    EXPECT_FALSE(PackedHashOverride::Text().has_value());
    EXPECT_EQ(EnterFixture::CountingEntry::starts, 1);
    EXPECT_THAT(fatals, IsEmpty());
}

TEST_F(BootEnterTest, CatalogSceneLoadsThroughThePackageCatalog) {
    // Taking "Lobby" off the build list leaves the catalog as the sole way to the scene.
    SceneManager::SetBuildScenes({"Boot"});
    PackageCatalogWithLobby();
    MakeBoot();

    ASSERT_TRUE(RunUntil(InLobby));
    EXPECT_THAT(fatals, IsEmpty());
    EXPECT_GE(BootUpdateReport::SceneLoadedAt(), BootUpdateReport::EnteredAt());
}

TEST_F(BootEnterTest, HeldCatalogSceneReportsFullProgressOnceAndActivatesOnRelease) {
    SceneManager::SetBuildScenes({"Boot"});
    PackageCatalogWithLobby();
    BootUpdater& boot = MakeBoot();
    boot.DeferSceneActivation();

    ASSERT_TRUE(RunUntil([&] { return !sceneProgress.empty() && sceneProgress.back() == 1.0f; }));
    Application::RunFrames(5);
    EXPECT_FALSE(InLobby());
    // The held load is still polled during the extra frames; full progress must be reported once
    // and not again for each of them.
    EXPECT_EQ(std::count(sceneProgress.begin(), sceneProgress.end(), 1.0f), 1);
    EXPECT_LT(BootUpdateReport::SceneLoadedAt(), 0.0f);

    boot.AllowSceneActivation();
    ASSERT_TRUE(RunUntil(InLobby, 3));
    EXPECT_GE(BootUpdateReport::SceneLoadedAt(), 0.0f);
}

TEST_F(BootEnterTest, ReleaseBeforeTheCatalogLoadFinishedLetsTheRoutineActivate) {
    SceneManager::SetBuildScenes({"Boot"});
    PackageCatalogWithLobby();
    BootUpdater& boot = MakeBoot();
    boot.DeferSceneActivation();
    // The status line marks the moment the load starts, which is earlier than full progress.
    // Releasing at this point covers the other order: the load's own routine must notice the
    // release when it finishes.
    ASSERT_TRUE(RunUntil([&] { return std::find(statuses.begin(), statuses.end(), "加载场景 Lobby…") != statuses.end(); }));

    ASSERT_THAT(sceneProgress, ::testing::Not(Contains(1.0f)));  // started held, not finished yet
    boot.AllowSceneActivation();

    ASSERT_TRUE(RunUntil(InLobby));
    EXPECT_GE(BootUpdateReport::SceneLoadedAt(), 0.0f);
    EXPECT_THAT(fatals, IsEmpty());
}

TEST_F(BootEnterTest, SceneMissingFromTheCatalogsStops) {
    SceneManager::SetBuildScenes({"Boot"});
    PackageCatalogWithout();
    BootUpdater& boot = MakeBoot();

    ASSERT_TRUE(RunUntil([&] { return !fatals.empty(); }));
    EXPECT_THAT(fatals, ElementsAre("无法加载场景: Lobby（本地 ContentCatalog 未包含该场景）"));
    // Ready has fired although the boot stops, because the entry method and the event come before
    // the scene lookup. Listeners can therefore see ready followed by a fatal.
    EXPECT_EQ(ready, 1);  // the entry had run already
    EXPECT_FALSE(boot.IsEntering());
}

TEST_F(BootEnterTest, FailedCatalogLoadStopsWithItsErrorAndStampsNoSceneLater) {
    SceneManager::SetBuildScenes({"Boot"});
    // Listed, but no scene of that name exists: the load itself fails.
    WriteFile(fs::path(Engine::ContentCatalogs::RuntimePath()) / "catalog.json",
              R"({"locatorId":"package","entries":[{"keys":["Lobby"],"type":"Scene","id":"Nowhere"}]})");
    BootUpdater& boot = MakeBoot();

    ASSERT_TRUE(RunUntil([&] { return !fatals.empty(); }));
    // The text has two parts: the same sentence as for an unlisted scene, then the loader's own
    // error. The second part names the id "Nowhere", while the first names the requested "Lobby".
    EXPECT_THAT(fatals, ElementsAre("无法加载场景: Lobby（本地 ContentCatalog 未包含该场景） "
                                    "Unable to load scene 'Nowhere': no scene has that name"));
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(boot.IsEntering());

    // A single-mode load the game makes later is not taken for the boot's next scene.
    SceneManager::SetBuildScenes({"Boot", "Lobby"});
    ASSERT_NE(SceneManager::BeginLoad("Lobby", Engine::SceneLoadMode::Single), nullptr);
    ASSERT_TRUE(RunUntil(InLobby));
    // The failed boot must leave nothing behind that waits for a scene: the lobby does become
    // active here, yet the stamp stays at -1.
    EXPECT_LT(BootUpdateReport::SceneLoadedAt(), 0.0f);
}

}  // namespace
}  // namespace Velmo::AOT
