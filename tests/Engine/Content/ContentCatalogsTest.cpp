/*
 * Runs the content system end to end: catalogs are loaded from a package folder or a loopback
 * server, their bundles are downloaded into a cache, and text and scenes are loaded through them.
 * Operations return handles that progress as frames run, so tests pump frames until a handle is
 * done and then read its status and result. Catalogs, hooks and paths are static state, which the
 * fixture sets up and resets around each test. Most network tests share one catalog and one
 * bundle, so their sizes, hashes and request counts refer to the same bytes.
 */
#include "Engine/Content/ContentCatalogs.h"

#include "Engine/Core/Application.h"
#include "Engine/Net/WebRequest.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Util/Crypto.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using Engine::Application;
using Engine::ContentCatalogs;
using Engine::ContentHandle;
using Engine::ContentKey;
using Engine::ContentStatus;
using Engine::ResourceLocation;
using Engine::Testing::LoopbackRequest;
using Engine::Testing::LoopbackResponse;
using Engine::Testing::LoopbackServer;
using Engine::Testing::TempDir;

namespace {

// The bundle is itself JSON that maps asset names to text. The catalog's size and hash are
// computed from this string, so changing it keeps them in step.
const std::string LobbyBundle = R"({"assets":{"NetHashes":"remote-table"}})";

// Building the std::string explicitly selects a text key; numeric keys are passed as integers.
ContentKey Key(const char* text) { return ContentKey{std::string(text)}; }

// A package folder, a persistent folder and a content server on the loopback interface.
class ContentCatalogsTest : public ::testing::Test {
protected:
    // The data folders are set before RuntimePath is asked for. The server starts with the intact
    // bundle, and tests that need another answer replace it.
    void SetUp() override {
        Application::UseManualClock();
        Application::SetPackagedDataFolder(_package.Path());
        Application::SetPersistentDataFolder(_persistent.Path());
        std::filesystem::create_directories(ContentCatalogs::RuntimePath());
        _server.ServeBytes("/aa/Android/lobby.bundle", LobbyBundle);
    }
    // This runs before the fixture's members are destroyed, so the folders and the server still
    // exist while the static state is reset.
    void TearDown() override {
        ContentCatalogs::ResetForTests();
        Application::ResetForTests();
    }

    // Creates missing folders and replaces an existing file. Binary mode keeps the bytes equal to
    // the string, and the temporary stream is closed at the end of the statement, so the file can
    // be read at once.
    static void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // A remote catalog whose lobby bundle lives next to it on the server.
    std::string RemoteCatalog(const std::string& hash = Engine::Crypto::Sha256Hex(LobbyBundle)) const {
        // By default the hash is that of the served bytes, so a download passes; a caller gives
        // another hash to force a mismatch. Both entries depend on the one lobby bundle.
        return R"({"locatorId":"remote","bundles":[{"name":"lobby","id":"Android/lobby.bundle","size":)" +
               std::to_string(LobbyBundle.size()) + R"(,"hash":")" + hash + R"("}],
                  "entries":[{"keys":["Lobby"],"type":"Scene","id":"ContentTestLobby","dependencies":["lobby"]},
                             {"keys":["NetHashes",7],"type":"TextAsset","id":"NetHashes","dependencies":["lobby"]}]})";
    }

    // Returns false when the handle is still unfinished after 5000 frames, so a stuck operation
    // fails the caller's assertion and does not hang the run. The one-millisecond sleep gives the
    // server real time to answer between frames.
    template <typename T>
    static bool RunUntilDone(ContentHandle<T>& handle) {
        for (int i = 0; i < 5000 && !handle.IsDone(); ++i) {
            Application::RunFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return handle.IsDone();
    }

    // Serves the given text as the catalog, loads it and returns its locator. Failures are
    // recorded with EXPECT because ASSERT cannot be used in a function that returns a value, so
    // callers check the pointer.
    std::shared_ptr<Engine::ResourceLocator> LoadRemote(const std::string& catalog) {
        _server.Respond("GET", "/aa/catalog_7.json", 200, catalog, "application/json");
        auto handle = ContentCatalogs::LoadCatalog(_server.Url("/aa/catalog_7.json"));
        EXPECT_TRUE(RunUntilDone(handle));
        EXPECT_EQ(handle.Status(), ContentStatus::Succeeded) << (handle.OperationException() ? handle.OperationException()->FullText() : "");
        // Taken before Release, because a released handle is no longer valid. The shared pointer
        // keeps the locator for the caller.
        auto locator = handle.Result();
        handle.Release();
        return locator;
    }

    // The text the locator's "NetHashes" asset loads to, or a note of the step that failed.
    static std::string LoadNetHashes(const Engine::ResourceLocator& locator) {
        // Each early return has its own text, so a failed comparison in a test shows which step
        // went wrong.
        std::vector<std::shared_ptr<const ResourceLocation>> found;
        if (!locator.Locate<Engine::TextAsset>(Key("NetHashes"), found)) return "<not located>";
        auto text = ContentCatalogs::LoadTextAssetAsync(found.front());
        if (!RunUntilDone(text)) return "<still loading>";
        if (text.Status() != ContentStatus::Succeeded) return "<load failed>";
        return text.Result()->Text();
    }

    // A missing cache folder counts as zero files. The check comes first because the
    // directory_iterator used below throws when the folder does not exist.
    static std::size_t CachedFiles() {
        std::error_code ec;
        if (!std::filesystem::exists(ContentCatalogs::CachePath(), ec)) return 0;
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(ContentCatalogs::CachePath())) n += entry.is_regular_file();
        return n;
    }

    // Members are destroyed in reverse order, so the server goes away before the folders whose
    // files it may be sending.
    TempDir _package;
    TempDir _persistent;
    LoopbackServer _server;
};

}  // namespace

TEST_F(ContentCatalogsTest, InitializeRegistersThePackageCatalogOnce) {
    Write(ContentCatalogs::RuntimePath() + "/catalog.json",
          R"({"locatorId":"package","entries":[{"keys":["Lobby"],"type":"Scene","id":"Lobby"}]})");
    auto first = ContentCatalogs::InitializeAsync();
    ASSERT_TRUE(RunUntilDone(first));
    ASSERT_EQ(first.Status(), ContentStatus::Succeeded);
    EXPECT_EQ(first.Result()->LocatorId(), "package");
    EXPECT_FLOAT_EQ(first.PercentComplete(), 1.0f);

    // No frame runs between this call and the check: once initialised, a further call must return
    // a finished handle with the same locator and register nothing more.
    auto again = ContentCatalogs::InitializeAsync();
    EXPECT_TRUE(again.IsDone());
    EXPECT_EQ(again.Result(), first.Result());
    ASSERT_EQ(ContentCatalogs::ResourceLocators().size(), 1u);

    first.Release();
    // After release the handle is invalid and its status is None, yet it counts as done, so a wait
    // such as RunUntilDone ends immediately.
    EXPECT_FALSE(first.IsValid());
    EXPECT_TRUE(first.IsDone());  // awaiting a released handle never hangs
    EXPECT_EQ(first.Status(), ContentStatus::None);
}

TEST_F(ContentCatalogsTest, InitializeFailureIsReportedAndRetried) {
    // No catalog has been written to the package folder, so initialisation has nothing to read.
    auto failed = ContentCatalogs::InitializeAsync();
    ASSERT_TRUE(RunUntilDone(failed));
    EXPECT_EQ(failed.Status(), ContentStatus::Failed);
    ASSERT_TRUE(failed.OperationException());
    EXPECT_NE(failed.OperationException()->FullText().find("OperationException: Content catalogs could not be initialised"),
              std::string::npos);
    EXPECT_TRUE(ContentCatalogs::ResourceLocators().empty());

    // The failure must not be remembered: once the file exists, a new call starts over and
    // succeeds. A catalog without a locatorId is accepted here.
    Write(ContentCatalogs::RuntimePath() + "/catalog.json", R"({"entries":[]})");
    auto retried = ContentCatalogs::InitializeAsync();
    ASSERT_TRUE(RunUntilDone(retried));
    EXPECT_EQ(retried.Status(), ContentStatus::Succeeded);
}

TEST_F(ContentCatalogsTest, SettingsNameThePackageCatalogThroughTheTransform) {
    // The settings name a remote catalog, but the transform answers with the local file, so
    // success shows that the transformed id was the one opened.
    Write(ContentCatalogs::RuntimePath() + "/settings.json", R"({"catalogId":"http://origin/cdn/catalog_1.json"})");
    Write(ContentCatalogs::RuntimePath() + "/catalog.json", R"({"locatorId":"package"})");
    std::vector<std::string> seen;
    ContentCatalogs::SetInternalIdTransform([&](const ResourceLocation* location) {
        seen.push_back(location->InternalId());
        return ContentCatalogs::RuntimePath() + "/catalog.json";
    });
    auto handle = ContentCatalogs::InitializeAsync();
    ASSERT_TRUE(RunUntilDone(handle));
    EXPECT_EQ(handle.Status(), ContentStatus::Succeeded);
    // The transform sees the original id, and it is called once for the whole initialisation.
    EXPECT_EQ(seen, std::vector<std::string>{"http://origin/cdn/catalog_1.json"});
}

TEST_F(ContentCatalogsTest, LoadedCatalogIsRegisteredLastAndRequestsPassTheOverride) {
    auto first = std::make_shared<Engine::ResourceLocator>("first", std::vector<Engine::ResourceLocator::Entry>{});
    ContentCatalogs::AddResourceLocator(first);
    // Set before the catalog is loaded, because the header has to be on that request.
    ContentCatalogs::SetWebRequestOverride([](Engine::WebRequest* request) { request->SetRequestHeader("X-Content", "1"); });

    auto remote = LoadRemote(RemoteCatalog());
    ASSERT_TRUE(remote);
    // Order matters: the locator added by hand stays in front and the loaded one is appended.
    EXPECT_EQ(ContentCatalogs::ResourceLocators(), (std::vector<std::shared_ptr<Engine::ResourceLocator>>{first, remote}));
    EXPECT_EQ(_server.Requests().back().Header("X-Content"), "1");
}

TEST_F(ContentCatalogsTest, AnswersPastTheBoundFailToLoad) {
    // Sparse: far past the bound on disk for nothing, streamed without a length.
    const std::string huge = _persistent.File("huge.json");
    std::ofstream(huge).close();
    // Given the limit of 67108864 bytes in the message below, the file claims 268435456 bytes,
    // four times the bound.
    std::filesystem::resize_file(huge, 4 * ContentCatalogs::MaxInMemoryBytes);
    for (const char* path : {"/aa/catalog_9.json", "/aa/NetHashes.txt"}) {
        _server.Get(path, [&](const LoopbackRequest&, LoopbackResponse& response) {
            response.bodyFile = huge;
            // Without a declared length the limit cannot be checked from the headers and has to
            // stop the body as it arrives.
            response.chunked = true;
        });
    }
    // The number is part of the expected text, so it must be changed along with MaxInMemoryBytes.
    const std::string tooLarge = "Response body larger than the limit of 67108864 bytes";

    auto handle = ContentCatalogs::LoadCatalog(_server.Url("/aa/catalog_9.json"));
    ASSERT_TRUE(RunUntilDone(handle));
    EXPECT_EQ(handle.Status(), ContentStatus::Failed);
    ASSERT_TRUE(handle.OperationException());
    EXPECT_NE(handle.OperationException()->FullText().find(tooLarge), std::string::npos)
        << handle.OperationException()->FullText();
    // A catalog that fails to load must not leave a locator registered.
    EXPECT_TRUE(ContentCatalogs::ResourceLocators().empty());
    handle.Release();

    // A text asset read from its own file is held in memory as well.
    auto locator = LoadRemote(R"({"entries":[{"keys":["NetHashes"],"type":"TextAsset","id":")" +
                              _server.Url("/aa/NetHashes.txt") + R"("}]})");
    ASSERT_TRUE(locator);
    std::vector<std::shared_ptr<const ResourceLocation>> found;
    // The catalog itself is small and loads normally; the limit is hit later, when its asset is
    // read.
    ASSERT_TRUE(locator->Locate<Engine::TextAsset>(Key("NetHashes"), found));
    auto text = ContentCatalogs::LoadTextAssetAsync(found.front());
    ASSERT_TRUE(RunUntilDone(text));
    EXPECT_EQ(text.Status(), ContentStatus::Failed);
    ASSERT_TRUE(text.OperationException());
    EXPECT_NE(text.OperationException()->FullText().find(tooLarge), std::string::npos)
        << text.OperationException()->FullText();
    text.Release();
}

// Null and a second add of the same locator both throw, with different exception types. Removal
// reports by its return value: true the first time, false once the locator is gone.
TEST_F(ContentCatalogsTest, LocatorListRefusesNullAndDuplicates) {
    auto locator = std::make_shared<Engine::ResourceLocator>("a", std::vector<Engine::ResourceLocator::Entry>{});
    EXPECT_THROW(ContentCatalogs::AddResourceLocator(nullptr), Engine::ArgumentNullException);
    ContentCatalogs::AddResourceLocator(locator);
    EXPECT_THROW(ContentCatalogs::AddResourceLocator(locator), Engine::InvalidOperationException);
    EXPECT_TRUE(ContentCatalogs::RemoveResourceLocator(locator));
    EXPECT_FALSE(ContentCatalogs::RemoveResourceLocator(locator));
}

TEST_F(ContentCatalogsTest, DownloadFillsTheCacheAndSizeDropsToZero) {
    ASSERT_TRUE(LoadRemote(RemoteCatalog()));
    // Both keys lead to the same lobby bundle, so sizes and downloads must equal one bundle and
    // not two.
    std::vector<ContentKey> keys{Key("Lobby"), Key("NetHashes")};

    auto size = ContentCatalogs::MeasureDownload(keys);
    ASSERT_TRUE(RunUntilDone(size));
    EXPECT_EQ(size.Result(), static_cast<std::int64_t>(LobbyBundle.size()));  // the shared bundle counts once
    size.Release();

    auto download = ContentCatalogs::DownloadDependencies(keys);
    ASSERT_TRUE(RunUntilDone(download));
    ASSERT_EQ(download.Status(), ContentStatus::Succeeded);
    EXPECT_EQ(download.Result(), static_cast<std::int64_t>(LobbyBundle.size()));
    EXPECT_FLOAT_EQ(download.PercentComplete(), 1.0f);
    download.Release();
    EXPECT_EQ(CachedFiles(), 1u);

    auto after = ContentCatalogs::MeasureDownload(keys);
    ASSERT_TRUE(RunUntilDone(after));
    // What is measured is what remains to be fetched, so a cached bundle counts as zero bytes.
    EXPECT_EQ(after.Result(), 0);

    // Loads read the cache, not the server.
    _server.ClearRequests();
    EXPECT_EQ(LoadNetHashes(*ContentCatalogs::ResourceLocators().front()), "remote-table");
    EXPECT_EQ(_server.RequestCount(), 0u);
}

// The order of the rows matters. The second one replaces the server's bundle answer and nothing
// puts it back, so the mismatch row, which needs a normal 200 answer, has to run first.
TEST_F(ContentCatalogsTest, FailedDownloadsLeaveNothingInTheCache) {
    struct Case {
        const char* name;
        std::string hash;
        int status;
        const char* expected;
    } cases[] = {
        {"hash mismatch", std::string(64, '0'), 200, "does not match its hash"},
        {"server error", Engine::Crypto::Sha256Hex(LobbyBundle), 404, "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the catalog of the previous row, which has the same keys and would otherwise be
        // searched as well.
        ContentCatalogs::ClearResourceLocators();
        if (c.status != 200) _server.Respond("GET", "/aa/Android/lobby.bundle", c.status, "gone");
        ASSERT_TRUE(LoadRemote(RemoteCatalog(c.hash)));
        auto download = ContentCatalogs::DownloadDependencies({Key("Lobby")});
        ASSERT_TRUE(RunUntilDone(download));
        EXPECT_EQ(download.Status(), ContentStatus::Failed);
        ASSERT_TRUE(download.OperationException());
        EXPECT_NE(download.OperationException()->FullText().find(c.expected), std::string::npos)
            << download.OperationException()->FullText();
        EXPECT_EQ(CachedFiles(), 0u);
    }
}

TEST_F(ContentCatalogsTest, UnknownKeyFailsSizeAndDownload) {
    // No locator is registered, so the key cannot be resolved. Both operations fail on the spot,
    // which is why IsDone is checked without running a frame.
    auto size = ContentCatalogs::MeasureDownload({Key("Nowhere")});
    ASSERT_TRUE(size.IsDone());
    EXPECT_EQ(size.Status(), ContentStatus::Failed);
    auto download = ContentCatalogs::DownloadDependencies({Key("Nowhere")});
    ASSERT_TRUE(download.IsDone());
    EXPECT_EQ(download.Status(), ContentStatus::Failed);
}

TEST_F(ContentCatalogsTest, ReleaseAbortsADownloadInFlight) {
    // Atomic because the server's handler raises it while the test loop reads it.
    std::atomic<int> answered{0};
    _server.Get("/aa/Android/lobby.bundle", [&](const LoopbackRequest&, LoopbackResponse& response) {
        // Holds the answer back, so the download is certain to be unfinished when it is released.
        response.stall = true;
        ++answered;
    });
    ASSERT_TRUE(LoadRemote(RemoteCatalog()));
    auto download = ContentCatalogs::DownloadDependencies({Key("Lobby")});
    // Runs frames until the server has received the request. Releasing earlier might cancel a
    // download that had not been sent yet.
    for (int i = 0; i < 2000 && answered == 0; ++i) {
        Application::RunFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(download.IsDone());
    download.Release();
    EXPECT_FALSE(download.IsValid());
    EXPECT_TRUE(download.IsDone());
    // An aborted transfer must leave no partial file behind.
    EXPECT_EQ(CachedFiles(), 0u);
}

TEST_F(ContentCatalogsTest, TextAssetWithoutBundleIsReadFromItsOwnFile) {
    Write(ContentCatalogs::RuntimePath() + "/NetHashes.txt", "package-table");
    // The entry has no dependencies, so its relative id resolves to the NetHashes.txt next to this
    // catalog and that file's whole content is the text.
    Write(ContentCatalogs::RuntimePath() + "/catalog.json",
          R"({"entries":[{"keys":["NetHashes"],"type":"TextAsset","id":"NetHashes.txt"}]})");
    auto init = ContentCatalogs::InitializeAsync();
    ASSERT_TRUE(RunUntilDone(init));
    ASSERT_EQ(init.Status(), ContentStatus::Succeeded);
    EXPECT_EQ(LoadNetHashes(*init.Result()), "package-table");
}

TEST_F(ContentCatalogsTest, HeldSceneLoadWaitsForActivation) {
    // The builder makes the scene name loadable; the next test covers a name without one.
    Engine::SceneManager::RegisterSceneBuilder("ContentTestLobby", [](Engine::Scene) { Engine::Entity::Create("lobby-root"); });
    ASSERT_TRUE(LoadRemote(RemoteCatalog()));
    std::vector<std::shared_ptr<const ResourceLocation>> found;
    ASSERT_TRUE(ContentCatalogs::ResourceLocators().front()->Locate<Engine::LoadedScene>(Key("Lobby"), found));

    // The false argument holds back activation: the load then finishes as Succeeded while another
    // scene is still active.
    auto held = ContentCatalogs::LoadScene(found.front(), Engine::SceneLoadMode::Single, false, 100);
    ASSERT_TRUE(RunUntilDone(held));
    ASSERT_EQ(held.Status(), ContentStatus::Succeeded);
    EXPECT_NE(Engine::SceneManager::GetActiveScene().Name(), "ContentTestLobby");

    Engine::SceneLoad* activation = held.Result().ActivateAsync();
    ASSERT_NE(activation, nullptr);
    // Activation needs no network, so a few frames without sleeping are enough, and the limit
    // keeps a stuck one from looping forever.
    for (int i = 0; i < 10 && !activation->IsDone(); ++i) Application::RunFrame();
    EXPECT_TRUE(activation->IsDone());
    EXPECT_EQ(Engine::SceneManager::GetActiveScene().Name(), "ContentTestLobby");
    EXPECT_EQ(held.Result().Scene().Name(), "ContentTestLobby");
}

TEST_F(ContentCatalogsTest, SceneWithoutBuilderFails) {
    std::string catalog = RemoteCatalog();
    // Changes just the scene id. The key stays "Lobby", so the entry is still found and the
    // failure comes from the missing builder.
    catalog.replace(catalog.find("ContentTestLobby"), std::string("ContentTestLobby").size(), "ContentTestNowhere");
    ASSERT_TRUE(LoadRemote(catalog));
    std::vector<std::shared_ptr<const ResourceLocation>> found;
    ASSERT_TRUE(ContentCatalogs::ResourceLocators().front()->Locate<Engine::LoadedScene>(Key("Lobby"), found));
    auto load = ContentCatalogs::LoadScene(found.front());
    ASSERT_TRUE(RunUntilDone(load));
    EXPECT_EQ(load.Status(), ContentStatus::Failed);
    ASSERT_TRUE(load.OperationException());
    EXPECT_NE(std::string(load.OperationException()->Message()).find("ContentTestNowhere"), std::string::npos);
}

TEST_F(ContentCatalogsTest, DamagedCacheCopyIsFetchedAgain) {
    ASSERT_TRUE(LoadRemote(RemoteCatalog()));
    auto download = ContentCatalogs::DownloadDependencies({Key("NetHashes")});
    ASSERT_TRUE(RunUntilDone(download));
    ASSERT_EQ(download.Status(), ContentStatus::Succeeded);
    // Overwrites the cached file in place, under the name the cache gave it, with content that
    // would load as "tampered" if it were used unchecked.
    for (const auto& entry : std::filesystem::directory_iterator(ContentCatalogs::CachePath()))
        Write(entry.path().string(), R"({"assets":{"NetHashes":"tampered"}})");

    _server.ClearRequests();
    EXPECT_EQ(LoadNetHashes(*ContentCatalogs::ResourceLocators().front()), "remote-table");
    // One request for the bundle: the damaged copy is rejected and fetched again, with no further
    // retries.
    EXPECT_EQ(_server.RequestCount(), 1u);
}
