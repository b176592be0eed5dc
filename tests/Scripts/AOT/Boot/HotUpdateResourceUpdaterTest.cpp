/*
 * Runs the hot-update content updater against a loopback HTTP server and two temporary folders,
 * then checks what it installs, reports, requests and falls back to. The fixture writes a small
 * package catalog, serves a remote one with its bundle, and pumps the updater's coroutines frame
 * by frame on a manual clock, so retry waits can be measured without sitting through them. Most
 * outcomes are read from shared static state: the ordered locator list, the active CDN base, the
 * packed hash override and the captured log. The tests at the end need no fixture and call the id
 * rewriting, directory, request hook and locator ordering rules directly.
 */
#include "Scripts/AOT/Boot/HotUpdateResourceUpdater.h"

#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Net/WebRequest.h"
#include "Engine/Objects/Component.h"
#include "Engine/Objects/Entity.h"
#include "Scripts/AOT/Boot/HotUpdateServerEndpoint.h"
#include "Scripts/AOT/Boot/Internal/HotUpdateResourceRules.h"
#include "Scripts/AOT/Boot/LanApiSettings.h"
#include "Scripts/AOT/Boot/PackedHashOverride.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using Engine::Application;
using Engine::ContentCatalogs;
using Engine::ContentKey;
using Engine::LogType;
using Engine::ResourceLocation;
using Engine::Testing::LogCapture;
using Engine::Testing::LoopbackServer;
using Engine::Testing::TempDir;
using Velmo::AOT::HotUpdateResourceUpdater;
using Velmo::AOT::HotUpdateServerEndpoint;
using Velmo::AOT::LanApiSettings;
using Velmo::AOT::PackedHashOverride;
using Velmo::AOT::VelmoVersionManifest;
namespace Rules = Velmo::AOT::Internal;

namespace {

struct RoutineHost : Engine::Component {};

// The catalog below states this text's length as the bundle size, and the server sends the same
// text as the bundle. Changing it therefore keeps the expected size in the status line correct by
// itself. The asset name must stay the id that the remote NetHashes entry uses.
const std::string Bundle = R"({"assets":{"NetHashes":"remote-table"}})";
const char* const CatalogPath = "/cdn/android/5/aa/catalog_7.json";
const char* const BundlePath = "/cdn/android/5/aa/Android/lobby.bundle";
// Ids as the content build writes them: under some server's "/cdn/" tree, re-rooted on the way.
const char* const ManifestCatalogUrl = "http://content.invalid/cdn/android/5/aa/catalog_7.json";

// Builds a remote catalog with one bundle. An empty argument selects the default entries, so a
// catalog with no entries at all can't be made this way. Both default entries depend on the
// bundle, and NetHashes carries a text key as well as the number 7. Ids point at a host that isn't
// the test server, so a bundle arrives only if its id was rewritten.
std::string RemoteCatalog(const std::string& entries = "") {
    std::string e = entries.empty() ? R"({"keys":["Lobby"],"type":"Scene","id":"Lobby","dependencies":["lobby"]},
        {"keys":["NetHashes",7],"type":"TextAsset","id":"NetHashes","dependencies":["lobby"]})"
                                    : entries;
    return R"({"locatorId":"remote","bundles":[{"name":"lobby",
        "id":"http://content.invalid/cdn/android/5/aa/Android/lobby.bundle","size":)" +
           std::to_string(Bundle.size()) + R"(}],"entries":[)" + e + "]}";
}

// Records what one update reported through its callbacks. The done time uses the engine's clock,
// like the request start times some tests collect, so the two can be subtracted. It stays at -1 if
// the done callback is not called.
struct UpdateRun {
    int doneCalls = 0;
    bool ok = false;
    float doneAt = -1.0f;
    std::vector<std::string> statuses;
    std::vector<float> progress;
};

// A package with its own catalog, a content server that is also the JSON API base, and a host
// for the routines. Frames advance the manual clock by 10 ms.
class HotUpdateResourceUpdaterTest : public ::testing::Test {
protected:
    // Both data folders are set before RuntimePath() is asked where the package catalog belongs.
    // Tests that need other answers register them again for the same path after this has run.
    void SetUp() override {
        Application::UseManualClock();
        Application::SetPackagedDataFolder(_package.Path());
        Application::SetPersistentDataFolder(_persistent.Path());
        // The package's Lobby lists no dependencies while the remote one does. That difference is
        // how a test tells which catalog a lookup came from.
        Write(ContentCatalogs::RuntimePath() + "/catalog.json",
              R"({"locatorId":"package","entries":[{"keys":["Lobby"],"type":"Scene","id":"Lobby"},
                  {"keys":["NetHashes"],"type":"TextAsset","id":"NetHashes.txt"}]})");
        Write(ContentCatalogs::RuntimePath() + "/NetHashes.txt", "package-table");
        LanApiSettings::SetRuntimeBaseUrl(_server.BaseUrl(), false);
        _server.Respond("GET", CatalogPath, 200, RemoteCatalog(), "application/json");
        _server.ServeBytes(BundlePath, Bundle);
        _host = Engine::Entity::Create("host")->AddComponent<RoutineHost>();
    }
    void TearDown() override { Application::ResetForTests(); }

    // Creates the missing parent folders first, since opening an output stream doesn't. Binary
    // mode keeps the bytes as given on each platform, and the temporary stream closes at the end
    // of the statement, so the file is complete on return.
    static void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    static VelmoVersionManifest Manifest(std::string catalogUrl = ManifestCatalogUrl) {
        VelmoVersionManifest m;
        m.res.remoteCatalogUrl = std::move(catalogUrl);
        return m;
    }

    // Two clocks are at work. Frames move the engine's clock by 10 ms, while the 20 s cap and the
    // 1 ms sleep are real time, the sleep letting the server's answers come in. The 0.5 s and 1 s
    // retry waits thus take about 150 frames, not 1.5 real seconds. Reaching the cap isn't
    // reported here, so the caller has to check that its condition came true.
    void Drive(Engine::Routine routine, const std::function<bool()>& finished) {
        _host->StartRoutine(std::move(routine));
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!finished() && std::chrono::steady_clock::now() < cap) {
            Application::RunFrame(0.01f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Runs one whole update and gathers its callbacks. The lambdas hold references to the local
    // record, which Drive() keeps in use until the done callback has fired.
    UpdateRun Update(std::optional<VelmoVersionManifest> manifest) {
        UpdateRun run;
        Drive(HotUpdateResourceUpdater::UpdateFromManifest(
                  std::move(manifest), [&](std::string s) { run.statuses.push_back(std::move(s)); },
                  [&](float p) { run.progress.push_back(p); },
                  [&](bool ok) {
                      ++run.doneCalls;
                      run.ok = ok;
                      run.doneAt = Engine::Time::RealtimeSinceStartup();
                  }),
              [&] { return run.doneCalls > 0; });
        // A count of 0 means the update hit the time cap, and 2 or more means it reported its end
        // repeatedly within the last frame.
        EXPECT_EQ(run.doneCalls, 1);
        return run;
    }

    // The table routine has no done callback, so a small wrapper awaits it and then raises a flag
    // that Drive() can poll. The flag is passed as a parameter because a coroutine keeps its
    // parameters in its own frame, whereas lambda captures stay in the lambda object.
    void LoadPackedTable() {
        bool ended = false;
        auto wrapper = [](bool& flag) -> Engine::Routine {
            co_await HotUpdateResourceUpdater::TryLoadPackedHashTable();
            flag = true;
        };
        Drive(wrapper(ended), [&] { return ended; });
    }

    // Keeps the registration order, because the tests compare order as well as content: the
    // locator in front is the one a shared key resolves to.
    std::vector<std::string> LocatorIds() const {
        std::vector<std::string> ids;
        for (const auto& locator : ContentCatalogs::ResourceLocators()) ids.push_back(locator->LocatorId());
        return ids;
    }

    // Compares the path without the query, so a request for /cdn/ext/catalog.json?v=2 counts under
    // /cdn/ext/catalog.json. Tests that care about the query look at the request's target instead.
    std::size_t RequestsTo(const std::string& path) const {
        auto requests = _server.Requests();
        return static_cast<std::size_t>(
            std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; }));
    }

    // Attempt n+1 starts n x 0.5 s after attempt n failed; the slack covers the frames that pass
    // while a failing answer travels back over the loopback interface.
    static void ExpectRetryWaits(const std::vector<float>& starts) {
        // The size check comes first because the lines below index three entries. The two accepted
        // ranges, 0.499 to 0.95 and 0.999 to 1.45, don't overlap, so a constant wait can't satisfy
        // both. The 0.001 absorbs float rounding in the accumulated time.
        ASSERT_EQ(starts.size(), 3u);
        EXPECT_GE(starts[1] - starts[0], 0.5f - 0.001f);
        EXPECT_LT(starts[1] - starts[0], 0.95f);
        EXPECT_GE(starts[2] - starts[1], 1.0f - 0.001f);
        EXPECT_LT(starts[2] - starts[1], 1.45f);
    }

    static bool Has(const std::vector<std::string>& lines, const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    TempDir _package;
    TempDir _persistent;
    LoopbackServer _server;
    LogCapture _log;
    RoutineHost* _host = nullptr;
};

}  // namespace

// The normal path from end to end. The catalog address moves to the test server, the part before
// /aa/ becomes the CDN base (.../cdn/android/5), and the bundle id is joined to that base from
// /aa/ on.
TEST_F(HotUpdateResourceUpdaterTest, InstallsTheRemoteCatalogFirstAndDownloadsItsBundles) {
    UpdateRun run = Update(Manifest());
    ASSERT_TRUE(run.ok);
    const std::string size = std::to_string(Bundle.size());
    // The whole list is compared, so a missing, extra or reordered status fails. The byte count
    // comes from the size stated in the catalog.
    EXPECT_EQ(run.statuses, (std::vector<std::string>{"初始化本地资源", "加载远端 catalog: " + _server.Url(CatalogPath),
                                                      "下载资源 " + size + " bytes", "远端资源已就绪"}));
    ASSERT_FALSE(run.progress.empty());
    EXPECT_FLOAT_EQ(run.progress.back(), 1.0f);
    EXPECT_EQ(HotUpdateServerEndpoint::ActiveCdnBase(), std::optional<std::string>(_server.Url("/cdn/android/5")));
    EXPECT_EQ(LocatorIds(), (std::vector<std::string>{"remote", "package"}));
    EXPECT_EQ(RequestsTo(BundlePath), 1u);  // the bundle's "/cdn/" and "/aa/" parts were re-rooted
    EXPECT_EQ(Rules::RemoteLocator(), ContentCatalogs::ResourceLocators().front());

    // A key both catalogs hold resolves to the remote one.
    std::shared_ptr<const ResourceLocation> lobby;
    ASSERT_TRUE(HotUpdateResourceUpdater::TryLocateFirst<Engine::LoadedScene>(ContentKey{std::string("Lobby")}, lobby));
    EXPECT_FALSE(lobby->Dependencies().empty());

    // The package's own file holds "package-table", so reading "remote-table" proves that the text
    // came out of the downloaded bundle.
    LoadPackedTable();
    EXPECT_EQ(PackedHashOverride::Text(), std::optional<std::string>("remote-table"));
    EXPECT_TRUE(_log.Contains("[HotUpdate] 使用远端类型表", LogType::Log));
}

// Repeats the same update. The request count covers both runs, so 1 means the second fetched no
// bundle and reported that no download was needed.
TEST_F(HotUpdateResourceUpdaterTest, ContentAlreadyCachedNeedsNoDownload) {
    ASSERT_TRUE(Update(Manifest()).ok);
    UpdateRun again = Update(Manifest());
    ASSERT_TRUE(again.ok);
    EXPECT_TRUE(Has(again.statuses, "无需下载资源"));
    EXPECT_EQ(RequestsTo(BundlePath), 1u);
    // The second run removed the first remote locator before installing its own.
    EXPECT_EQ(LocatorIds(), (std::vector<std::string>{"remote", "package"}));
}

// Clean-up of the previous run happens even when there is no manifest to act on. The missing
// manifest counts as failure, and the CDN base ends up as a present but empty string, not as an
// absent value.
TEST_F(HotUpdateResourceUpdaterTest, NextUpdateRemovesTheInstalledLocatorEvenWithoutManifest) {
    ASSERT_TRUE(Update(Manifest()).ok);
    UpdateRun run = Update(std::nullopt);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(LocatorIds(), std::vector<std::string>{"package"});
    EXPECT_EQ(HotUpdateServerEndpoint::ActiveCdnBase(), std::optional<std::string>(""));
    EXPECT_EQ(Rules::RemoteLocator(), nullptr);
}

// Two spaces count as blank. Unlike a missing manifest this is a success: progress goes straight
// to 1, nothing is requested, and the CDN base stays empty although the manifest names one.
TEST_F(HotUpdateResourceUpdaterTest, BlankCatalogKeepsThePackageContent) {
    VelmoVersionManifest m = Manifest("  ");
    m.cdnBase = "http://content.invalid/cdn/android/5";
    UpdateRun run = Update(m);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.statuses, std::vector<std::string>{"资源 catalog 为空，使用包内资源"});
    EXPECT_EQ(run.progress, std::vector<float>{1.0f});
    EXPECT_EQ(HotUpdateServerEndpoint::ActiveCdnBase(), std::optional<std::string>(""));
    EXPECT_EQ(_server.RequestCount(), 0u);
}

// For external content the catalog address is used as it stands, query included. The trailing
// slashes of the resource base are trimmed, so /ext// becomes /ext, and the bundle id's part from
// /aa/ on is appended, giving /ext/aa/Android/lobby.bundle.
TEST_F(HotUpdateResourceUpdaterTest, ExternalContentIsLoadedAsGivenFromItsCdnBase) {
    _server.Respond("GET", "/ext/aa/catalog.json", 200, RemoteCatalog(), "application/json");
    _server.ServeBytes("/ext/aa/Android/lobby.bundle", Bundle);
    VelmoVersionManifest m = Manifest(_server.Url("/ext/aa/catalog.json?v=1"));
    m.resExternal = true;
    m.resCdnBase = _server.Url("/ext//");
    UpdateRun run = Update(m);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(HotUpdateServerEndpoint::ActiveCdnBase(), std::optional<std::string>(_server.Url("/ext")));
    auto requests = _server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/ext/aa/catalog.json?v=1");
    EXPECT_EQ(requests[1].path, "/ext/aa/Android/lobby.bundle");
}

TEST_F(HotUpdateResourceUpdaterTest, ExternalCatalogUnderCdnIsNotReRootedButItsBundlesAre) {
    // The backend is elsewhere: re-rooting the catalog's own address would send it there
    // (no "/aa/") or onto the CDN base ("/aa/").
    LoopbackServer backend;
    // Moves the API base to a second server that should stay idle. A catalog address that was
    // wrongly re-rooted there would show up in its request count.
    LanApiSettings::SetRuntimeBaseUrl(backend.BaseUrl(), false);
    const std::string bundle = "/mirror/aa/Android/lobby.bundle";
    _server.ServeBytes(bundle, Bundle);
    for (const std::string target : {"/cdn/ext/catalog.json?v=2", "/cdn/ext/aa/catalog.json"}) {
        SCOPED_TRACE(target);
        const std::string path = target.substr(0, target.find('?'));
        _server.Respond("GET", path, 200, RemoteCatalog(), "application/json");
        VelmoVersionManifest m = Manifest(_server.Url(target));
        m.resExternal = true;
        m.resCdnBase = _server.Url("/mirror/");
        UpdateRun run = Update(m);
        ASSERT_TRUE(run.ok);
        EXPECT_TRUE(Has(run.statuses, "加载远端 catalog: " + _server.Url(target)));
        auto requests = _server.Requests();
        auto first = std::find_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; });
        // Guards the dereference that follows. The target is compared because it still holds the
        // query, which the path has lost.
        ASSERT_NE(first, requests.end());
        EXPECT_EQ(first->target, target);
        // The two targets have different paths, so the count starts from zero for both of them.
        EXPECT_EQ(RequestsTo(path), 1u);
        EXPECT_EQ(LocatorIds(), (std::vector<std::string>{"remote", "package"}));
    }
    EXPECT_EQ(backend.RequestCount(), 0u);
    // The bundle's "/cdn/.../aa/" id moved onto the CDN base; the second run found it cached.
    EXPECT_EQ(RequestsTo(bundle), 1u);
    EXPECT_EQ(HotUpdateServerEndpoint::ActiveCdnBase(), std::optional<std::string>(_server.Url("/mirror")));
}

TEST_F(HotUpdateResourceUpdaterTest, UnavailableCatalogIsTriedThreeTimesWithGrowingWaits) {
    // An override in place before the hooks are installed runs first for every content request.
    std::vector<float> starts;
    ContentCatalogs::SetWebRequestOverride([&](Engine::WebRequest* request) {
        if (request->Url().find("catalog_7") != std::string::npos) starts.push_back(Engine::Time::RealtimeSinceStartup());
    });
    // Replaces the good answer registered in SetUp() for the same path.
    _server.Respond("GET", CatalogPath, 404, "missing");
    UpdateRun run = Update(Manifest());
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(RequestsTo(CatalogPath), 3u);
    ExpectRetryWaits(starts);
    auto warnings = _log.Messages(LogType::Warning);
    // Three failed attempts leave a single warning, so a retry on its own doesn't add one.
    ASSERT_EQ(warnings.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The rest of the line is the exception's own text, of which just the status code is
    // checked.
    EXPECT_EQ(warnings[0].rfind("[HotUpdate] 远端 catalog 不可用，使用包内资源: OperationException: ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("404"), std::string::npos);
    EXPECT_EQ(HotUpdateServerEndpoint::ActiveCdnBase(), std::optional<std::string>(""));
    EXPECT_EQ(LocatorIds(), std::vector<std::string>{"package"});
}

// Here the catalog loads and the bundle fails, so the fallback has to undo more than in the
// catalog test: the remote locator goes away again and the CDN base is emptied.
TEST_F(HotUpdateResourceUpdaterTest, FailedDownloadsFallBackToThePackage) {
    std::vector<float> starts;
    ContentCatalogs::SetWebRequestOverride([&](Engine::WebRequest* request) {
        if (request->Url().find("lobby.bundle") != std::string::npos) starts.push_back(Engine::Time::RealtimeSinceStartup());
    });
    _server.Respond("GET", BundlePath, 500, "broken");
    UpdateRun run = Update(Manifest());
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(RequestsTo(BundlePath), 3u);
    ExpectRetryWaits(starts);
    // Under the growing rule a wait after the third attempt would last 1.5 s, far beyond this
    // limit.
    EXPECT_LT(run.doneAt - starts[2], 0.45f);  // no wait after the last attempt
    ASSERT_GE(run.statuses.size(), 2u);
    EXPECT_EQ(run.statuses.back().rfind("下载资源失败: OperationException: ", 0), 0u) << run.statuses.back();
    EXPECT_TRUE(_log.Contains("[HotUpdate] 远端资源下载失败，已退回包内资源", LogType::Warning));
    EXPECT_EQ(LocatorIds(), std::vector<std::string>{"package"});
    EXPECT_EQ(HotUpdateServerEndpoint::ActiveCdnBase(), std::optional<std::string>(""));

    PackedHashOverride::Set("stale");
    // Drops the download warning from above, so the empty log below speaks for the table load
    // alone.
    _log.Clear();
    LoadPackedTable();  // nothing installed: silently cleared
    EXPECT_EQ(PackedHashOverride::Text(), std::nullopt);
    EXPECT_TRUE(_log.Lines().empty());
}

TEST_F(HotUpdateResourceUpdaterTest, LocalInitialisationFailureSkipsTheRemoteCatalog) {
    // SetUp() has already written this file. Removing it before the first update makes local
    // initialisation fail, and the updater must then stop before any catalog request.
    std::filesystem::remove(ContentCatalogs::RuntimePath() + "/catalog.json");
    UpdateRun run = Update(Manifest());
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(RequestsTo(CatalogPath), 0u);
    auto warnings = _log.Messages(LogType::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("[HotUpdate] 本地 ContentCatalog 初始化失败，跳过远端资源: Content catalogs could not be initialised", 0),
              0u)
        << warnings[0];
    EXPECT_EQ(HotUpdateServerEndpoint::ActiveCdnBase(), std::optional<std::string>(""));
}

// The entry depends on the bundle but has just the numeric keys 11 and 12. Since the updater
// collects text keys for its download, nothing is fetched and the update still succeeds.
TEST_F(HotUpdateResourceUpdaterTest, OnlyTextKeysAreDownloaded) {
    _server.Respond("GET", CatalogPath, 200,
                    RemoteCatalog(R"({"keys":[11,12],"type":"Scene","id":"Lobby","dependencies":["lobby"]})"));
    UpdateRun run = Update(Manifest());
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.statuses.back(), "远端资源已就绪");
    EXPECT_EQ(run.statuses.size(), 3u);  // no size or download line
    EXPECT_EQ(RequestsTo(BundlePath), 0u);
}

// Two ways to end without a remote table. In the first, the remote catalog has no NetHashes entry,
// and the package's entry of that name is not taken for a remote one, so a plain log line is
// enough. In the second, the entry exists but its id "Other" isn't among the bundle's assets, so
// loading fails with a warning. The expected text ends before the exception's message, so it
// matches part of the line.
TEST_F(HotUpdateResourceUpdaterTest, PackedTableMissingOrBrokenKeepsThePackageTable) {
    struct Case {
        const char* name;
        std::string entries;
        LogType type;
        const char* line;
    } cases[] = {
        {"no table", R"({"keys":["Lobby"],"type":"Scene","id":"Lobby","dependencies":["lobby"]})", LogType::Log,
         "[HotUpdate] 远端资源包没有类型表，使用包内 NetHashes"},
        {"not in its bundle", R"({"keys":["NetHashes"],"type":"TextAsset","id":"Other","dependencies":["lobby"]})",
         LogType::Warning, "[HotUpdate] 远端类型表加载失败，使用包内 NetHashes: OperationException: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _server.Respond("GET", CatalogPath, 200, RemoteCatalog(c.entries));
        ASSERT_TRUE(Update(Manifest()).ok);
        // Set after the update and before the load, so an absent override afterwards shows that
        // the load cleared the old text even though it found no new one.
        PackedHashOverride::Set("stale");
        _log.Clear();
        LoadPackedTable();
        EXPECT_EQ(PackedHashOverride::Text(), std::nullopt);
        EXPECT_TRUE(_log.Contains(c.line, c.type));
    }
}

// Rewriting while the CDN base is empty. Under /cdn/, a catalog file is matched without regard to
// case and mapped to the package's plain name: Catalog_3.JSON becomes catalog.json, losing its
// suffix and capitals. Another file under /cdn/ moves to the API base, and an id outside /cdn/
// stays unchanged.
TEST(HotUpdateResourceUpdaterRules, PackageCatalogRedirectWhileNoRemoteCatalogIsActive) {
    Application::SetPackagedDataFolder("/pkg");
    LanApiSettings::SetRuntimeBaseUrl("http://api:15401", false);
    struct Case {
        const char* id;
        const char* noCdn;
    } cases[] = {
        {"http://h/CDN/android/Catalog_3.JSON", "/pkg/aa/catalog.json"},
        {"http://h/cdn/android/catalog_3.hash", "/pkg/aa/catalog.hash"},
        {"http://h/cdn/android/catalog.BIN", "/pkg/aa/catalog.bin"},
        {"http://h/cdn/android/settings.json", "http://api:15401/cdn/android/settings.json"},
        {"http://h/other/catalog_3.json", "http://h/other/catalog_3.json"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Needed in each round, because the end of the round before leaves a CDN base set.
        HotUpdateServerEndpoint::SetActiveCdnBase("");
        ResourceLocation location(c.id, "", "ContentCatalog");
        EXPECT_EQ(Rules::RewriteLocation(&location), c.noCdn);
        // With a base active, none of these ids may be held back on the package catalog.
        HotUpdateServerEndpoint::SetActiveCdnBase("http://cdn/5");
        EXPECT_FALSE(Rules::ShouldStayOnPackageCatalog(c.id));
    }
    EXPECT_EQ(Rules::RewriteLocation(nullptr), "");
}

// The address is cut before /aa/ if something precedes it. Otherwise a last part that looks like a
// file name is dropped, while a plain one such as "latest" stays, without its trailing slash. A
// cut that would leave nothing isn't made: /aa/catalog.json gives /aa, and /catalog.json is
// returned whole.
TEST(HotUpdateResourceUpdaterRules, ResourceDirectory) {
    struct Case {
        const char* url;
        const char* expected;
    } cases[] = {
        {"https://h/cdn/android/5/aa/catalog_7.json", "https://h/cdn/android/5"},
        {"https://h/res/catalog.json", "https://h/res"},
        {"https://h/res/latest/", "https://h/res/latest"},
        {"https://h/res/latest", "https://h/res/latest"},
        {"https://h", "https://h"},
        {"/aa/catalog.json", "/aa"},
        {"/catalog.json", "/catalog.json"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Rules::ResourceDirectory(c.url), c.expected);
    }
}

// The hook is called by hand and the requests are not sent. A request without a timeout gets 15,
// and one already set to 5 keeps it.
TEST(HotUpdateResourceUpdaterRules, RequestHookChainsTheEarlierOverrideAndKeepsSetTimeouts) {
    int earlier = 0;
    ContentCatalogs::SetWebRequestOverride([&](Engine::WebRequest*) { ++earlier; });
    HotUpdateResourceUpdater::InstallLobbyRewrite();
    HotUpdateResourceUpdater::InstallLobbyRewrite();  // installs the hook once, not twice
    auto fresh = Engine::WebRequest::Get("http://127.0.0.1:1/x");
    ContentCatalogs::WebRequestOverride()(fresh.get());
    EXPECT_EQ(fresh->Timeout(), 15);
    EXPECT_EQ(earlier, 1);
    auto preset = Engine::WebRequest::Get("http://127.0.0.1:1/x");
    preset->SetTimeout(5);
    ContentCatalogs::WebRequestOverride()(preset.get());
    EXPECT_EQ(preset->Timeout(), 5);
    ContentCatalogs::WebRequestOverride()(nullptr);
    // Counts the fresh, the preset and the null request, so the hook passes even null on to the
    // earlier override.
    EXPECT_EQ(earlier, 3);

    // The rewrite is set again on every call, replacing a transform set in between.
    ContentCatalogs::SetInternalIdTransform([](const ResourceLocation*) { return std::string("other"); });
    HotUpdateResourceUpdater::InstallLobbyRewrite();
    // The transform set in between would have answered "other". Getting "plain" back shows that it
    // was replaced, not chained as the request override is, and that the rewrite leaves an id
    // without a known path alone.
    EXPECT_EQ(ContentCatalogs::ResolveInternalId(ResourceLocation("plain", "", "Bundle")), "plain");
}

// Works on an in-memory list through injected operations. Adding can only append, so moving the
// remote locator to the front means taking locators out and adding them again, which is where a
// failure could lose some.
TEST(HotUpdateResourceUpdaterRules, PrioritizeRestoresTheLocatorsWhenTheListFails) {
    auto make = [](const char* id) { return std::make_shared<Engine::ResourceLocator>(id, std::vector<Engine::ResourceLocator::Entry>{}); };
    auto a = make("a"), b = make("b"), remote = make("remote");
    std::vector<Rules::LocatorPtr> list{a, b, remote};
    int adds = 0;
    // Zero disables the failure, because the counter is raised before it is compared and so starts
    // at 1.
    int failAt = 0;
    Rules::LocatorList ops{
        [&] { return list; },
        [&](Rules::LocatorPtr l) {
            // The counter keeps rising after the throw, so just one call is refused and the adds
            // that restore the list go through.
            if (++adds == failAt) throw Engine::InvalidOperationException("list refused");
            list.push_back(std::move(l));
        },
        [&](const Rules::LocatorPtr& l) {
            auto at = std::find(list.begin(), list.end(), l);
            if (at == list.end()) return false;
            list.erase(at);
            return true;
        },
    };
    Rules::Prioritize(remote, ops);
    EXPECT_EQ(list, (std::vector<Rules::LocatorPtr>{remote, a, b}));

    list = {a, b, remote};
    adds = 0;
    failAt = 2;  // remote is added, then adding a fails
    EXPECT_THROW(Rules::Prioritize(remote, ops), Engine::InvalidOperationException);
    // After a failure the promise is that no locator is lost or doubled, not that the order
    // survives. Both lists are therefore sorted by pointer before they are compared.
    std::sort(list.begin(), list.end());
    std::vector<Rules::LocatorPtr> all{a, b, remote};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(list, all);
}
