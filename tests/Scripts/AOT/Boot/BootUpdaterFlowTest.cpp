// The boot flow end to end against a version service on the loopback interface: the update
// decision, the code and content roads, the offline fallback, the manual and automatic skips. The
// real code loader loads the sample game module (from the package baseline, the download or the
// cache), so every case runs in its own process, as the code loads once per process.
#include "Scripts/AOT/Boot/BootUpdater.h"

#include "Engine/Code/CodeRuntime.h"
#include "Engine/Code/NetworkManager.h"
#include "Engine/Core/Application.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Crypto.h"
#include "Scripts/AOT/Boot/BootUpdateReport.h"
#include "Scripts/AOT/Boot/HotUpdateCodeLoader.h"
#include "Scripts/AOT/Boot/Internal/HotUpdateCodeLoaderRules.h"
#include "Scripts/AOT/Boot/LanApiSettings.h"
#include "Scripts/AOT/Version/LocalVersionStore.h"
#include "Scripts/AOT/Version/ReleaseEnvelope.h"
#include "Scripts/AOT/Version/ReleaseTrust.h"
#include "tests/Scripts/AOT/Boot/PackagedDataFixture.h"
#include "tests/Support/LoopbackServer.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Velmo::AOT {
namespace {

namespace fs = std::filesystem;
using Engine::Application;
using Engine::SceneManager;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Gives an empty string when the file is missing or can't be opened, because the stream's iterator
// is then at its end at once. A comparison with the expected bytes therefore fails as unequal and
// nothing throws.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces a file that is already there, which the damaged-cache case relies on to cut its
// metadata file short. The stream is a temporary, so the file is flushed and closed before the
// call returns and the boot code can read it.
void WriteFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Changes each occurrence, left to right, in its own copy of the text; a text without the pattern
// comes back as it was. The pattern must not be empty, since an empty one is found at every
// position and the loop would not end.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains the pattern is
    // not replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Everything the boot component told its listeners.
struct Seen {
    std::vector<std::string> statuses;
    std::vector<std::string> fatals;
    std::vector<std::pair<float, std::string>> progress;
    // A count and not a flag, so that a second announcement of one entry would show: the decision
    // rows expect exactly 1 after entering and 0 after a stop.
    int ready = 0;

    // Compares whole lines. Lines with a varying tail, such as a key id or a parser message, are
    // matched with StartsWith over the statuses instead.
    bool HasStatus(std::string_view text) const {
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }
    // Keeps the order of arrival, so back() is the last value reported for the stage. Callers
    // check for an empty result first, because back() on an empty vector is undefined.
    std::vector<float> Progress(std::string_view stage) const {
        std::vector<float> out;
        for (const auto& [p, s] : progress)
            if (s == stage) out.push_back(p);
        return out;
    }
};

class BootFlowTest : public Testing::PackagedDataFixture {
protected:
    // The installed shell that the manifests are measured against: 1.3.0 is an older release,
    // 1.5.0 and 2.0.0 are newer ones.
    static constexpr const char* Shell = "1.4.0";

    // Prepares the process-wide state that the boot component reads: version, arguments and
    // scenes. It packages no baseline, so a case that needs one calls PackageBaseline itself, and
    // leaving it out is how the cases without usable code are made.
    void SetUp() override {
        PackagedDataFixture::SetUp();
        Application::SetVersion(Shell);
        Application::SetCommandLineArgs({"velmo-player"});
        SceneManager::SetBuildScenes({"Boot", "Lobby"});
        // The path comes from the build as a macro. The same bytes serve as baseline, download and
        // cache entry, so the road taken has to be told from status lines, requests and the
        // report, not from the loaded code.
        _module = ReadFile(VELMO_HOTUPDATE_MODULE);
        // An unreadable module stops the case here. Otherwise the digest of an empty string would
        // go into the manifests and the failure would surface much later as a refused download.
        ASSERT_FALSE(_module.empty());
        _moduleHash = Engine::Crypto::Sha256Hex(_module);
    }

    // The package's baseline copy of the game module and its identity file.
    void PackageBaseline() {
        // Both files go into one folder, and the digest in the identity file is that of the module
        // beside it. The request test expects this digest as baselineCodeHash in the query.
        const fs::path root = fs::path(PackagedPath()) / "HotUpdateBaseline" / "android";
        WriteFile(root / "Velmo.HotUpdate.dll", _module);
        WriteFile(root / "archive.json", R"({"dllSha256":")" + _moduleHash + R"("})");
    }

    // The version service answers every request with this status and body; "{HASH}" in the body
    // stands for the module's SHA-256.
    void ServeVersion(int status, std::string body) {
        // A body without the placeholder goes out unchanged. A later call changes the answer for
        // the requests that follow, which the second run of the forced-update case uses.
        _server.Respond("GET", "/api/v1/version", status, Replace(std::move(body), "{HASH}", _moduleHash),
                        "application/json");
    }
    // The manifest of a release whose code is the sample module, in the cache folder name given
    // (app version, content, code), with the metadata names listed as JSON array items.
    void ServeCodeManifest(std::string_view folder, std::string_view aotMeta = "") {
        // The folder name also gives the manifest its full version: "1.4.0.5.3" becomes
        // "1.4.0.5.3_android", content 5 and code 3. The app version is fixed at 1.4.0, so the
        // name has to begin with that. Without metadata names the aotMeta member is left out
        // altogether.
        std::string code = R"("dlls":["Velmo.HotUpdate.dll"],)";
        if (!aotMeta.empty()) code += R"("aotMeta":[)" + std::string(aotMeta) + "],";
        ServeVersion(200, R"({"fullVersion":")" + std::string(folder) + R"(_android","appVersion":"1.4.0","code":{)" +
                              code + R"("hash":"{HASH}"}})");
    }
    // The device's cache folder of a release.
    static fs::path CacheFolder(std::string_view folder) {
        // The name is the manifest's full version without "_android". A release that changes just
        // its content number thus gets a new folder and does not see the files of the one before.
        return fs::path(HotUpdateCodeLoader::CacheRoot()) / "android" / std::string(folder);
    }
    // The release's code under the backend's "/cdn/" tree.
    void ServeReleaseCode(std::string_view folder) {
        // Serves the assembly only. Cases with metadata files add those under the same code
        // folder, below AOT/.
        _server.ServeBytes("/cdn/android/" + std::string(folder) + "/code/Velmo.HotUpdate.dll", _module);
    }

    // Creates the component and subscribes before a frame has run, so the first status lines are
    // seen too. The reference and _boot are valid only until the lobby is loaded, because that
    // load destroys the component; read it after a stop in Boot or from an OnReady listener.
    BootUpdater& MakeBoot(const std::function<void(BootUpdater&)>& configure = {}) {
        _boot = Engine::Entity::Create("BootUpdater")->AddComponent<BootUpdater>();
        _boot->config.serverBaseUrl = _server.BaseUrl();
        _boot->OnStatus.Subscribe([this](const std::string& s) { _seen.statuses.push_back(s); });
        _boot->OnFatal.Subscribe([this](const std::string& s) { _seen.fatals.push_back(s); });
        _boot->OnProgress.Subscribe([this](float p, const std::string& s) { _seen.progress.emplace_back(p, s); });
        _boot->OnReady.Subscribe([this] { ++_seen.ready; });
        // Runs after the defaults are set, so a case can override them, the server address
        // included, and still before the first frame, so start-up sees the changed values.
        if (configure) configure(*_boot);
        return *_boot;
    }

    // Reads the active scene and not OnReady, so it holds once the scene change has taken place
    // and not when entry is merely announced.
    static bool InLobby() { return SceneManager::GetActiveScene().Name() == "Lobby"; }

    // Runs frames until the predicate holds (ten seconds of real time at most).
    static bool RunUntil(const std::function<bool()>& done) {
        // The limit is wall-clock time because the answers come over real sockets, whose pace does
        // not depend on the number of frames.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The predicate is tested before the deadline and before a frame, so a condition that
        // already holds runs no frame, and one met in the last frame still counts as success.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Application::RunFrame();
            // The short pause gives the loopback server time to answer, where a tight loop would
            // spin through frames while the request is still under way.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Ends at whichever of the two comes first, so true does not mean that the game was entered,
    // and the caller has to check which end it got. Fatals are kept from earlier runs: after one
    // stop this returns at once, and a second run has to wait for InLobby instead.
    bool RunToLobbyOrFatal() {
        return RunUntil([this] { return InLobby() || !_seen.fatals.empty(); });
    }

    // Leaves out the downloads under /cdn/ and /res/. The path is compared without the query,
    // which the server keeps in a field of its own.
    std::vector<Engine::Testing::LoopbackRequest> VersionRequests() const {
        std::vector<Engine::Testing::LoopbackRequest> out;
        for (auto& r : _server.Requests())
            if (r.path == "/api/v1/version") out.push_back(r);
        return out;
    }

    Engine::Testing::LoopbackServer _server;
    std::string _module;
    std::string _moduleHash;
    // Not owned here: the entity holds the component, and the pointer dangles once the lobby's
    // load has destroyed it.
    BootUpdater* _boot = nullptr;
    Seen _seen;
};

// --- the decision ------------------------------------------------------------------------------

struct DecisionCase {
    const char* name;
    int status;
    const char* body;
    const char* outcome;
    const char* reason;       // a prefix of the report's reason
    const char* status_line;  // a status line the flow reports ("" for none to check)
    const char* fatal;        // the fatal text ("" when the game is entered)
    // Compared in rows with a fatal text only, as the component is gone once the lobby is loaded.
    // The same goes for canSkip below.
    const char* packageUrl;   // FullPackageUrl after the flow
    bool canSkip;             // CanSkip after the flow
};

// Found by googletest through the namespace of the type, so a failing row is printed by its name
// and not as raw bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class BootDecisionTest : public BootFlowTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(BootDecisionTest, DecidesFromTheManifest) {
    const DecisionCase& c = GetParam();
    // Packaged for every row, so a failed request or an unreadable manifest ends in the lobby with
    // failed_baseline and not in a stop.
    PackageBaseline();
    ServeVersion(c.status, c.body);
    BootUpdater& boot = MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());

    EXPECT_TRUE(BootUpdateReport::HasResult());
    EXPECT_EQ(BootUpdateReport::Outcome(), c.outcome);
    EXPECT_THAT(BootUpdateReport::Reason(), StartsWith(c.reason));
    // Each string starts with "", so the prefix check above would pass with any reason. An empty
    // expectation is therefore compared exactly.
    if (*c.reason == '\0') {
        EXPECT_EQ(BootUpdateReport::Reason(), "");
    }
    if (*c.status_line) {
        EXPECT_THAT(_seen.statuses, Contains(std::string(c.status_line)));
    }
    if (*c.fatal) {
        // The list must hold this one text and nothing else, so a second fatal message after the
        // stop would fail the row.
        EXPECT_THAT(_seen.fatals, ::testing::ElementsAre(std::string(c.fatal)));
        EXPECT_FALSE(InLobby());
        EXPECT_EQ(_seen.ready, 0);
        EXPECT_EQ(boot.FullPackageUrl(), c.packageUrl);
        EXPECT_EQ(boot.CanSkip(), c.canSkip);
        // A negative time means that the step was not reached; zero or more is a time that was
        // recorded.
        EXPECT_LT(BootUpdateReport::EnteredAt(), 0.0f);
    } else {
        EXPECT_THAT(_seen.fatals, IsEmpty());
        EXPECT_EQ(_seen.ready, 1);
        EXPECT_GE(BootUpdateReport::EnteredAt(), 0.0f);
        // The lobby is loaded after the decision to enter, so its time may equal the entry time
        // but not precede it.
        EXPECT_GE(BootUpdateReport::SceneLoadedAt(), BootUpdateReport::EnteredAt());
    }
    EXPECT_GE(BootUpdateReport::StartedAt(), 0.0f);
}

// The rows also fix the order of the checks. ForcedWithUrl asks for 2.0.0 from a 1.4.0 shell,
// which is a mismatch too, yet force_update wins. NewerShell offers code 9 and nothing is
// downloaded, because the shell comparison comes first. "1.4" as the remote shell has two parts
// and takes the newer-shell road. In NewerContentWithoutCatalog content 5 beats the local 0, but
// there is no catalog to load. A stop over an older shell leaves the skip open only when no
// package address was given.
INSTANTIATE_TEST_SUITE_P(
    Rows, BootDecisionTest,
    ::testing::Values(
        DecisionCase{"RequestFails", 500, "down", "failed_baseline", "版本请求失败: down", "热更失败，尝试包内基准：版本请求失败: down",
                     "", "", true},
        DecisionCase{"BodyNotJson", 200, "<html>", "failed_baseline", "解析 version.json 失败: ", "", "", "", true},
        DecisionCase{"EmptyBody", 200, "", "failed_baseline", "解析 version.json 失败: json is empty", "", "", "", true},
        DecisionCase{"NoVersion", 200, R"({"appVersion":"1.4.0"})", "failed_baseline", "远端清单缺少有效版本字段", "", "",
                     "", true},
        DecisionCase{"ForcedWithUrl", 200,
                     R"({"fullVersion":"2.0.0.0.0_android","appVersion":"2.0.0","minAppVersion":"2.0.0","packageUrl":"https://dl.example/v.apk"})",
                     "force_update", "", "", "需要安装整包 2.0.0。当前壳 1.4.0。请点下方按钮下载。", "https://dl.example/v.apk",
                     false},
        DecisionCase{"ForcedWithoutUrl", 200, R"({"fullVersion":"1.4.0.0.0_android","appVersion":"1.4.0","forceUpdate":true})",
                     "force_update", "", "", "需要安装新整包。当前壳 1.4.0。服务器还没有整包下载。", "", false},
        DecisionCase{"OlderShellWithUrl", 200,
                     R"({"fullVersion":"1.5.0.0.0_android","appVersion":"1.5.0","packageUrl":"https://dl.example/v.apk"})",
                     "shell_mismatch", "", "", "壳版本不匹配：本地 1.4.0，远端 1.5.0。请点下方按钮下载整包。",
                     "https://dl.example/v.apk", false},
        DecisionCase{"OlderShellWithoutUrl", 200, R"({"fullVersion":"1.5.0.0.0_android","appVersion":"1.5.0"})",
                     "shell_mismatch", "", "", "壳版本不匹配：本地 1.4.0，远端 1.5.0。服务器还没有整包下载。", "", true},
        DecisionCase{"NewerShell", 200, R"({"fullVersion":"1.3.0.0.9_android","appVersion":"1.3.0"})", "newer_shell", "",
                     "本地壳 1.4.0 高于热更壳 1.3.0，使用包内代码", "", "", false},
        DecisionCase{"UnparsableRemoteShell", 200, R"({"fullVersion":"1.4.0.0.0_android","appVersion":"1.4"})",
                     "newer_shell", "", "本地壳 1.4.0 高于热更壳 1.4，使用包内代码", "", "", false},
        DecisionCase{"UpToDate", 200, R"({"fullVersion":"1.4.0.0.0_android","appVersion":"1.4.0"})", "up_to_date", "",
                     "进入游戏…", "", "", false},
        DecisionCase{"NewerContentWithoutCatalog", 200, R"({"fullVersion":"1.4.0.5.0_android","appVersion":"1.4.0"})",
                     "res_local", "", "远端资源版本更高但 catalog 为空，跳过资源热更", "", "", false}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

// --- the code roads ----------------------------------------------------------------------------

TEST_F(BootFlowTest, DownloadsANewerCodeVersionAndStoresIt) {
    // A usable baseline is present as well, so the download is taken by choice and not for lack of
    // other code.
    PackageBaseline();
    ServeCodeManifest("1.4.0.0.3");
    ServeReleaseCode("1.4.0.0.3");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_THAT(_seen.fatals, IsEmpty());
    EXPECT_EQ(BootUpdateReport::Outcome(), "updated");
    EXPECT_TRUE(BootUpdateReport::NeededCode());
    EXPECT_FALSE(BootUpdateReport::NeededRes());
    // The fresh store has code version 0 and the last number of 1.4.0.0.3 is 3, hence "0 → 3".
    EXPECT_TRUE(_seen.HasStatus("下载代码补丁 0 → 3"));
    ASSERT_FALSE(_seen.Progress("code").empty());
    EXPECT_EQ(_seen.Progress("code").back(), 1.0f);
    // The code version is stored; the content version stays the local one.
    EXPECT_EQ(LocalVersionStore::CodeVersion(), 3);
    // The manifest's content number is 0 as well, so neither side asks for a content step.
    EXPECT_EQ(LocalVersionStore::ResVersion(), 0);
    EXPECT_EQ(LocalVersionStore::FullVersion(), "1.4.0.0.3_android");
}

TEST_F(BootFlowTest, UnsavablePreferenceStoreIsWarnedAndTheBootGoesOn) {
    // The preference file's path is a folder: every save of the store fails.
    fs::create_directories(Engine::PreferenceStore::FilePath());
    PackageBaseline();
    ServeCodeManifest("1.4.0.0.3");
    ServeReleaseCode("1.4.0.0.3");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_THAT(_seen.fatals, IsEmpty());
    EXPECT_EQ(BootUpdateReport::Outcome(), "updated");
    // The failure has to be logged as a warning: an exception in the log would mean that it
    // escaped the flow, which the next check rules out.
    EXPECT_TRUE(_log.Contains("[BootUpdater] PreferenceStore.Save failed: ", Engine::LogType::Warning));
    EXPECT_EQ(_log.Count(Engine::LogType::Exception), 0u);
    // What could not be saved is kept for this process.
    EXPECT_EQ(Engine::PreferenceStore::GetString(LanApiSettings::HotUpdateUrlKey), _server.BaseUrl());
    EXPECT_EQ(LocalVersionStore::CodeVersion(), 3);
    EXPECT_EQ(LocalVersionStore::FullVersion(), "1.4.0.0.3_android");
}

// Code 3 is newer than the stored 0, so this is a real update that fails. The stored version has
// to stay 0, or the baseline would later be taken for code 3 and the patch would not be tried
// again.
TEST_F(BootFlowTest, AFailedDownloadFallsBackToTheBaseline) {
    PackageBaseline();
    ServeCodeManifest("1.4.0.0.3");
    MakeBoot();  // nothing served under /cdn/: the download fails with 404

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_EQ(BootUpdateReport::Outcome(), "failed_baseline");
    EXPECT_EQ(BootUpdateReport::Reason(), "代码热更下载/加载失败");
    EXPECT_TRUE(_seen.HasStatus("下载失败 HTTP 404"));
    EXPECT_EQ(LocalVersionStore::CodeVersion(), 0);
}

TEST_F(BootFlowTest, UsesTheCachedDownloadOfTheCurrentRelease) {
    PackageBaseline();
    // Stored code 3 equals the manifest's 3, so no update is due, and the copy in the release's
    // own folder is enough. Nothing is served under /cdn/, and the status line tells the cached
    // copy from the packaged baseline.
    LocalVersionStore::SetCodeVersion(3);
    WriteFile(CacheFolder("1.4.0.0.3") / "Velmo.HotUpdate.dll", _module);
    ServeVersion(200, R"({"fullVersion":"1.4.0.0.3_android","appVersion":"1.4.0","code":{"hash":"{HASH}"}})");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_EQ(BootUpdateReport::Outcome(), "up_to_date");
    EXPECT_TRUE(_seen.HasStatus("使用已下载的远端代码"));
    EXPECT_FALSE(BootUpdateReport::NeededCode());
}

TEST_F(BootFlowTest, ContentOnlyReleaseAfterACodePatchFetchesThePatchInPlaceOfTheBaseline) {
    // Code 3 was applied with the release 1.4.0.0.3; the new release changes only the content, so
    // its cache folder is new and empty. No baseline in the package: only the patch can enter.
    LocalVersionStore::SetCodeVersion(3);
    // The copy in the older release's folder must not satisfy the new release: the flow looks in
    // 1.4.0.5.3 and has to download there.
    WriteFile(CacheFolder("1.4.0.0.3") / "Velmo.HotUpdate.dll", _module);
    ServeCodeManifest("1.4.0.5.3");
    ServeReleaseCode("1.4.0.5.3");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_THAT(_seen.fatals, IsEmpty());
    EXPECT_TRUE(_seen.HasStatus("下载 Velmo.HotUpdate.dll"));
    // Compared inside EXPECT_TRUE, so that a failure does not print the whole binary module.
    EXPECT_TRUE(ReadFile(HotUpdateCodeLoader::CacheRoot() + "/android/1.4.0.5.3/Velmo.HotUpdate.dll") == _module);
    ASSERT_FALSE(_seen.Progress("code").empty());
    EXPECT_EQ(_seen.Progress("code").back(), 1.0f);
    // The stored code version was right all along: nothing new is stored for code.
    EXPECT_EQ(BootUpdateReport::Outcome(), "res_local");
    EXPECT_FALSE(BootUpdateReport::NeededCode());
    // Content 5 is newer than the local 0, but the manifest names no catalog. The content step is
    // not applied and the release is not recorded as installed, so the full version stays empty.
    EXPECT_EQ(LocalVersionStore::FullVersion(), "");
}

// The two switches a failed re-fetch could depend on, and the end expected for them.
struct RefetchFailsCase {
    const char* name;
    bool allowOfflineFallback;
    bool baseline;
    const char* fatal;    // "" when the game is entered
    const char* outcome;
    // Empty for the stop without a baseline, where no packaged code runs and so there is nothing
    // to say about it.
    const char* reason;   // also a status line when not ""
};

void PrintTo(const RefetchFailsCase& c, std::ostream* os) { *os << c.name; }

class CurrentPatchRefetchFailsTest : public BootFlowTest, public ::testing::WithParamInterface<RefetchFailsCase> {};

// A failed re-fetch of the code the device already runs is no failed update: the flow goes on as if
// it had not been tried, to the packaged baseline, whatever the offline fallback says. That the
// packaged code runs in place of the stored patch is said in a status line and the report's reason.
TEST_P(CurrentPatchRefetchFailsTest, GoesOnAsIfNotTried) {
    const RefetchFailsCase& c = GetParam();
    if (c.baseline) PackageBaseline();
    // The store claims code 3 while the cache folder does not exist, so the flow has to fetch code
    // that it counts as current.
    LocalVersionStore::SetCodeVersion(3);
    ServeCodeManifest("1.4.0.5.3");
    MakeBoot([&c](BootUpdater& b) { b.config.allowOfflineFallback = c.allowOfflineFallback; });  // nothing under /cdn/

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_TRUE(_seen.HasStatus("下载失败 HTTP 404"));
    // This line belongs to the fallback for a failed update. Seeing it would mean that the flow
    // had treated the re-fetch as one and would then also obey the offline fallback switch.
    EXPECT_FALSE(_seen.HasStatus("热更失败，尝试包内基准：代码热更下载/加载失败"));
    EXPECT_EQ(BootUpdateReport::Outcome(), c.outcome);
    EXPECT_EQ(BootUpdateReport::Reason(), c.reason);
    if (*c.reason) {
        EXPECT_TRUE(_seen.HasStatus(c.reason));
    }
    if (*c.fatal) {
        EXPECT_EQ(_seen.fatals, std::vector<std::string>{c.fatal});
        EXPECT_FALSE(InLobby());
    } else {
        EXPECT_THAT(_seen.fatals, IsEmpty());
        EXPECT_TRUE(InLobby());
    }
}

// The first two rows differ in the fallback switch alone and expect the same end, which shows that
// the switch has no say here. The outcome is res_local because content 5 is newer than the local 0
// and the manifest has no catalog.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurrentPatchRefetchFailsTest,
    ::testing::Values(RefetchFailsCase{"FallbackOn", true, true, "", "res_local",
                                       "运行包内基准代码：已下载的代码版本 3 不可用，重新下载失败"},
                      RefetchFailsCase{"FallbackOff", false, true, "", "res_local",
                                       "运行包内基准代码：已下载的代码版本 3 不可用，重新下载失败"},
                      RefetchFailsCase{"NoBaseline", true, false, "本地无可用热更程序集，且远端无需更新。请重装整包。",
                                       "missing_baseline", ""}),
    [](const ::testing::TestParamInfo<RefetchFailsCase>& info) { return std::string(info.param.name); });

TEST_F(BootFlowTest, CachedCodeRefusedByTheRuntimeIsNotFetchedAgain) {
    // Every cached file is whole, yet the runtime refuses the metadata: the process's one load
    // attempt is used, so nothing fetched could load any more.
    PackageBaseline();
    LocalVersionStore::SetCodeVersion(3);
    const fs::path cache = CacheFolder("1.4.0.0.3");
    WriteFile(cache / "Velmo.HotUpdate.dll", _module);
    WriteFile(cache / "AOT" / "A.dll", "not metadata");
    std::string error;
    // Records the digest of the file as it lies there, so it has to follow the write. The bytes
    // then match their record although they are no metadata, and the refusal is left to the
    // runtime.
    ASSERT_TRUE(Internal::TryRecordAotDigests(cache.string(), {"A.dll"}, error)) << error;
    ServeCodeManifest("1.4.0.0.3", R"("A.dll")");
    // The files could be fetched, so the absence of requests under /cdn/ below is the flow's
    // decision and not a missing file.
    ServeReleaseCode("1.4.0.0.3");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_TRUE(_seen.HasStatus("使用已下载的远端代码"));
    EXPECT_TRUE(HotUpdateCodeLoader::AssemblyLoadAttempted());
    for (const auto& request : _server.Requests()) EXPECT_THAT(request.path, ::testing::Not(StartsWith("/cdn/")));
    // The packaged baseline is tried next and meets the same limit of one load attempt per
    // process, which is why the flow stops although a baseline exists.
    EXPECT_TRUE(_seen.HasStatus("热更程序集已尝试加载过，不能二次加载"));
    EXPECT_EQ(_seen.fatals, std::vector<std::string>{"本地无可用热更程序集，且远端无需更新。请重装整包。"});
    EXPECT_EQ(BootUpdateReport::Outcome(), "missing_baseline");
}

TEST_F(BootFlowTest, DamagedCacheOfTheCurrentReleaseIsDownloadedAgain) {
    const std::string metadata = std::string(Engine::CodeRuntime::AotMetadataMagic) + "\nassembly=Engine.Networking\nend\n";
    PackageBaseline();
    LocalVersionStore::SetCodeVersion(3);
    const fs::path cache = CacheFolder("1.4.0.0.3");
    WriteFile(cache / "Velmo.HotUpdate.dll", _module);
    WriteFile(cache / "AOT" / "A.dll", metadata);
    std::string error;
    // The digest is taken from the whole file, before the next line shortens it. Recorded
    // afterwards, it would match the damaged file and the cache would count as whole.
    ASSERT_TRUE(Internal::TryRecordAotDigests(cache.string(), {"A.dll"}, error)) << error;
    // Four characters are the closing "end" and its line break, so the header and the assembly
    // line are still there.
    WriteFile(cache / "AOT" / "A.dll", metadata.substr(0, metadata.size() - 4));  // cut short since
    ServeCodeManifest("1.4.0.0.3", R"("A.dll")");
    ServeReleaseCode("1.4.0.0.3");
    _server.ServeBytes("/cdn/android/1.4.0.0.3/code/AOT/A.dll", metadata);
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    // Entering also shows that the damage was found before the process's one load attempt was
    // spent; otherwise the fresh copy could not have loaded.
    EXPECT_THAT(_seen.fatals, IsEmpty());
    EXPECT_FALSE(_seen.HasStatus("使用已下载的远端代码"));
    EXPECT_TRUE(_seen.HasStatus("AOT meta A.dll"));
    EXPECT_EQ(ReadFile((cache / "AOT" / "A.dll").string()), metadata);
    // Fetching the current code again is a repair: the stored version was 3 before and the
    // manifest says 3, so it is not reported as an update.
    EXPECT_EQ(BootUpdateReport::Outcome(), "up_to_date");
}

TEST_F(BootFlowTest, CurrentCodeWithoutAnyUsableCopyStops) {
    // No baseline in the package and nothing cached.
    ServeVersion(200, R"({"fullVersion":"1.4.0.0.0_android","appVersion":"1.4.0"})");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_EQ(_seen.fatals, std::vector<std::string>{"本地无可用热更程序集，且远端无需更新。请重装整包。"});
    EXPECT_EQ(BootUpdateReport::Outcome(), "missing_baseline");
    EXPECT_FALSE(InLobby());
}

// The remote release is for an older shell, so its code is no option for this one, and without a
// baseline nothing is left to run. The text differs from that of a current release without code.
TEST_F(BootFlowTest, NewerShellWithoutBaselineStops) {
    ServeVersion(200, R"({"fullVersion":"1.3.0.0.0_android","appVersion":"1.3.0"})");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_EQ(_seen.fatals, std::vector<std::string>{"包内热更程序集不可用，停留在 Boot。"});
    EXPECT_EQ(BootUpdateReport::Outcome(), "missing_baseline");
}

TEST_F(BootFlowTest, RefusesToEnterWhenTheConfiguredEntryTypeIsNotLoaded) {
    PackageBaseline();
    ServeVersion(200, R"({"fullVersion":"1.4.0.0.0_android","appVersion":"1.4.0"})");
    // The module itself loads from the baseline; only the configured type is not in it.
    MakeBoot([](BootUpdater& b) { b.config.hotUpdateEntryType = "Velmo.HotUpdate.Missing"; });

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_EQ(_seen.fatals, std::vector<std::string>{"热更程序集未加载，拒绝进入大厅。"});
    // The outcome tells what the update decided and is recorded before the entry type is checked,
    // so the refusal leaves it in place.
    EXPECT_EQ(BootUpdateReport::Outcome(), "up_to_date");
    EXPECT_FALSE(_seen.HasStatus("进入游戏…"));
    EXPECT_FALSE(_boot->IsEntering());
}

// --- the content step --------------------------------------------------------------------------

class BootContentTest : public BootFlowTest {
protected:
    // Publishes a catalog with one entry, NetHashes, whose address points back to the loopback
    // server. The package gets a catalog and a code baseline of its own, so falling back to
    // packaged content is possible as well.
    void SetUp() override {
        BootFlowTest::SetUp();
        PackageBaseline();
        WriteFile(fs::path(PackagedPath()) / "aa" / "catalog.json", R"({"locatorId":"package","entries":[]})");
        _server.Respond("GET", "/res/nethashes.txt", 200, "remote-table");
        _server.Respond("GET", "/res/catalog.json", 200,
                        R"({"locatorId":"remote","entries":[{"keys":["NetHashes"],"type":"TextAsset","id":")" +
                            _server.Url("/res/nethashes.txt") + R"("}]})",
                        "application/json");
    }
    // A release with the given versions whose content lives on the loopback server as it stands.
    void ServeRelease(int res, int code, const std::string& catalogPath) {
        // Content comes before code in the full version: ServeRelease(5, 3, ...) gives
        // "1.4.0.5.3_android". The catalog path is made absolute here, and a path that is not
        // served makes the content unavailable.
        ServeVersion(200, R"({"fullVersion":"1.4.0.)" + std::to_string(res) + "." + std::to_string(code) +
                              R"(_android","appVersion":"1.4.0","resExternal":true,
                              "code":{"dlls":["Velmo.HotUpdate.dll"],"hash":"{HASH}"},
                              "res":{"remoteCatalogUrl":")" + _server.Url(catalogPath) + R"("}})");
    }
};

TEST_F(BootContentTest, AppliedCodeAndContentAreStoredAndTheRemoteTypeTableReachesTheNetwork) {
    ServeRelease(5, 3, "/res/catalog.json");
    // The folder name carries the content number too, so the code of this release lies under
    // 1.4.0.5.3 and not under 1.4.0.0.3.
    ServeReleaseCode("1.4.0.5.3");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_THAT(_seen.fatals, IsEmpty());
    EXPECT_EQ(BootUpdateReport::Outcome(), "updated");
    EXPECT_TRUE(BootUpdateReport::NeededCode());
    EXPECT_TRUE(BootUpdateReport::NeededRes());
    EXPECT_TRUE(_seen.HasStatus("更新资源 0 → 5"));
    EXPECT_TRUE(_seen.HasStatus("远端资源已就绪"));
    ASSERT_FALSE(_seen.Progress("res").empty());
    EXPECT_EQ(_seen.Progress("res").back(), 1.0f);
    EXPECT_EQ(LocalVersionStore::ResVersion(), 5);
    EXPECT_EQ(LocalVersionStore::CodeVersion(), 3);
    // The packaged catalog has no entries, so this text can only have come through the remote
    // catalog and its NetHashes entry.
    EXPECT_EQ(Engine::NetworkManager::PackedHashTableOverride(), std::optional<std::string>("remote-table"));
}

TEST_F(BootContentTest, PublishedContentOfTheSameVersionIsUsedWithoutStoring) {
    // Versions 0 and 0 equal the local ones, so there is nothing to update, yet the release keeps
    // its content outside the package and the remote catalog is still loaded.
    ServeRelease(0, 0, "/res/catalog.json");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_EQ(BootUpdateReport::Outcome(), "up_to_date");
    EXPECT_TRUE(_seen.HasStatus("使用已发布的远端资源包"));
    EXPECT_FALSE(BootUpdateReport::NeededRes());
    EXPECT_EQ(LocalVersionStore::FullVersion(), "");
}

TEST_F(BootContentTest, UnavailableNewerContentKeepsThePackagedContent) {
    // Nothing is served at this path, so content 5 is wanted but its catalog can't be loaded.
    ServeRelease(5, 0, "/res/missing.json");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_TRUE(_seen.HasStatus("远端资源不可用，继续使用包内资源"));
    EXPECT_EQ(BootUpdateReport::Outcome(), "res_local");
    // Tells that newer content was called for, not that it was applied. The stored versions below
    // stay as they were, so content 5 still counts as newer than the local content.
    EXPECT_TRUE(BootUpdateReport::NeededRes());
    EXPECT_EQ(LocalVersionStore::ResVersion(), 0);
    EXPECT_EQ(LocalVersionStore::FullVersion(), "");
}

// --- the fallback ------------------------------------------------------------------------------

TEST_F(BootFlowTest, FallbackWithoutBaselineStopsWithTheReason) {
    // A successful status with an empty body: the request itself passes and the parser gives the
    // reason.
    ServeVersion(200, "");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_EQ(_seen.fatals,
              std::vector<std::string>{"解析 version.json 失败: json is empty；包内基准 DLL 也不可用，停留在 Boot。"});
    EXPECT_EQ(BootUpdateReport::Outcome(), "failed_stop");
    // The report holds the bare reason; the sentence about the missing baseline is added just for
    // the fatal text.
    EXPECT_EQ(BootUpdateReport::Reason(), "解析 version.json 失败: json is empty");
}

TEST_F(BootFlowTest, OfflineFallbackSwitchedOffStopsWithoutAnOutcome) {
    PackageBaseline();
    MakeBoot([](BootUpdater& b) {
        b.config.allowOfflineFallback = false;
        b.config.serverBaseUrl = "http://127.0.0.1:1";  // nothing listens there
    });

    ASSERT_TRUE(RunToLobbyOrFatal());
    ASSERT_EQ(_seen.fatals.size(), 1u);
    // The middle of the text is the transport's own error message, which differs between systems,
    // so the two ends are checked on their own.
    EXPECT_THAT(_seen.fatals[0], StartsWith("版本请求失败: "));
    EXPECT_THAT(_seen.fatals[0], ::testing::EndsWith("（未开启离线回退）"));
    // The start time is set but no outcome is, so readers of the report must not take a started
    // flow for one with a result.
    EXPECT_FALSE(BootUpdateReport::HasResult());
    EXPECT_GE(BootUpdateReport::StartedAt(), 0.0f);
    // The baseline was packaged and loadable, so this shows that it was left alone and not that it
    // failed.
    EXPECT_FALSE(HotUpdateCodeLoader::IsHotUpdateAssemblyLoaded("Velmo.HotUpdate.HotUpdateEntry"));
}

TEST_F(BootFlowTest, UnreachableServerTakesThePackagedBaseline) {
    PackageBaseline();
    MakeBoot([](BootUpdater& b) { b.config.serverBaseUrl = "http://127.0.0.1:1"; });

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_EQ(BootUpdateReport::Outcome(), "failed_baseline");
    // With the same unreachable server as the case before, the default setting of the fallback
    // enters the game.
    EXPECT_THAT(BootUpdateReport::Reason(), StartsWith("版本请求失败: "));
    EXPECT_TRUE(InLobby());
}

// --- the request -------------------------------------------------------------------------------

TEST_F(BootFlowTest, RequestCarriesBaselineHashAndChannelWhenKnown) {
    PackageBaseline();
    // The line break at the end of the file must not reach the query, where the channel is
    // expected as plain "official".
    WritePackaged("build_channel.txt", "official\n");
    ServeVersion(200, R"({"fullVersion":"1.4.0.0.0_android","appVersion":"1.4.0"})");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    const auto requests = VersionRequests();
    // Exactly one request: the flow neither repeats it nor asks a second time before entering.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query,
              "platform=android&appVersion=1.4.0&baselineCodeHash=" + _moduleHash + "&channel=official");
}

TEST_F(BootFlowTest, RequestWithoutBaselineOrChannelCarriesOnlyPlatformAndVersion) {
    // A failed answer will do, since only the query counts. Without a baseline the run ends in a
    // fatal text, which also ends the wait.
    ServeVersion(500, "down");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    const auto requests = VersionRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "platform=android&appVersion=1.4.0");
}

// --- start-up and skips ------------------------------------------------------------------------

TEST_F(BootFlowTest, WithoutRunOnStartTheBootstrapOnlyFixesTheEndpoints) {
    ServeVersion(200, R"({"fullVersion":"1.4.0.0.0_android","appVersion":"1.4.0"})");
    MakeBoot([](BootUpdater& b) { b.runOnStart = false; });
    // No lobby and no fatal text is to be expected here, so a fixed number of frames takes the
    // place of waiting for an end.
    Application::RunFrames(10);

    // The exact list matters: a further status line would mean that the update had begun.
    EXPECT_EQ(_seen.statuses, std::vector<std::string>{"加载 client.config…"});
    EXPECT_EQ(_server.RequestCount(), 0u);
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), _server.BaseUrl());
    EXPECT_EQ(Engine::PreferenceStore::GetString(LanApiSettings::HotUpdateUrlKey), _server.BaseUrl());
    EXPECT_LT(BootUpdateReport::StartedAt(), 0.0f);
}

TEST_F(BootFlowTest, StressClientSkipsTheUpdate) {
    // Replaces the arguments set by SetUp; the first one is again the program's name.
    Application::SetCommandLineArgs({"velmo-player", "-velmoStressClient"});
    ServeVersion(200, R"({"fullVersion":"1.4.0.0.0_android","appVersion":"1.4.0"})");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_TRUE(_seen.HasStatus("压测客户端跳过热更，直接进入游戏"));
    EXPECT_EQ(BootUpdateReport::Outcome(), "skipped");
    // The service has a valid answer ready, so an empty list means that the flow did not ask.
    EXPECT_TRUE(VersionRequests().empty());
    // Entered without hot-update code: the entry type is missing, which is only logged.
    EXPECT_TRUE(_log.Contains("[HotUpdateCodeLoader] 未找到入口类型 Velmo.HotUpdate.HotUpdateEntry"));
}

// The case changes no setting of the component, so it is the default configuration that skips the
// update on this platform.
TEST_F(BootFlowTest, WebPlayerSkipsTheUpdateWhenConfigured) {
    Application::SetPlatform(Engine::Platform::WebPlayer);
    SceneManager::RegisterSceneBuilder("Lobby", [](Engine::Scene) {});
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_TRUE(_seen.HasStatus("Web 端跳过热更，直接进入游戏"));
    EXPECT_EQ(BootUpdateReport::Outcome(), "skipped");
    EXPECT_EQ(_server.RequestCount(), 0u);
}

TEST_F(BootFlowTest, ManualSkipDuringTheRequestEntersWithTheBaseline) {
    PackageBaseline();
    // The answer is held back, so the flow stays inside the request and can leave it only through
    // the skip.
    _server.Get("/api/v1/version", [](const auto&, Engine::Testing::LoopbackResponse& r) { r.stall = true; });
    BootUpdater& boot = MakeBoot();
    // Waits until the request has reached the server. A skip made earlier would test a flow that
    // is not yet waiting for the answer.
    ASSERT_TRUE(RunUntil([this] { return _server.RequestCount() == 1; }));
    ASSERT_TRUE(boot.CanSkip());

    boot.SkipAndEnterGame();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_TRUE(_seen.HasStatus("已放弃远端热更，尝试包内基准代码…"));
    // The skip goes down the same road as a failure, with its own reason in the status line, but
    // the report names manual_skip and leaves the reason empty.
    EXPECT_TRUE(_seen.HasStatus("热更失败，尝试包内基准：手动跳过远端热更"));
    EXPECT_EQ(BootUpdateReport::Outcome(), "manual_skip");
    EXPECT_EQ(BootUpdateReport::Reason(), "");
}

TEST_F(BootFlowTest, ForcedUpdateRefusesTheSkipUntilBeginUpdateClearsTheBlock) {
    PackageBaseline();
    ServeVersion(200, R"({"fullVersion":"1.4.0.0.0_android","appVersion":"1.4.0","forceUpdate":true,
                        "packageUrl":"https://dl.example/v.apk"})");
    BootUpdater& boot = MakeBoot();
    ASSERT_TRUE(RunToLobbyOrFatal());
    ASSERT_EQ(BootUpdateReport::Outcome(), "force_update");

    boot.SkipAndEnterGame();
    // A few frames, so that a skip accepted by mistake would have time to show its status line.
    Application::RunFrames(3);
    EXPECT_FALSE(_seen.HasStatus("已放弃远端热更，尝试包内基准代码…"));
    EXPECT_FALSE(boot.CanSkip());

    // The service no longer demands a package: a second run clears the block and enters; the
    // report keeps its first outcome.
    ServeVersion(200, R"({"fullVersion":"1.4.0.0.0_android","appVersion":"1.4.0"})");
    boot.BeginUpdate();
    // No frame has run since BeginUpdate, so the block and the address are cleared in the call
    // itself and not when the new answer arrives.
    EXPECT_EQ(boot.FullPackageUrl(), "");
    EXPECT_TRUE(boot.CanSkip());
    // Waits for the lobby alone, because the fatal text of the first run is still in the list and
    // would end the usual wait at once.
    ASSERT_TRUE(RunUntil([] { return InLobby(); }));
    EXPECT_EQ(BootUpdateReport::Outcome(), "force_update");
    EXPECT_EQ(VersionRequests().size(), 2u);
}

TEST_F(BootFlowTest, OlderShellWithoutUrlLeavesTheSkipToTheBaseline) {
    PackageBaseline();
    ServeVersion(200, R"({"fullVersion":"1.5.0.0.0_android","appVersion":"1.5.0"})");
    BootUpdater& boot = MakeBoot();
    ASSERT_TRUE(RunToLobbyOrFatal());
    ASSERT_EQ(BootUpdateReport::Outcome(), "shell_mismatch");

    boot.SkipAndEnterGame();
    ASSERT_TRUE(RunUntil([] { return InLobby(); }));
    // The outcome was settled by the first decision, so the skip that follows does not turn it
    // into manual_skip.
    EXPECT_EQ(BootUpdateReport::Outcome(), "shell_mismatch");
}

// --- signed releases ---------------------------------------------------------------------------

// A package that trusts one release key, and the answers that key signs.
class SignedBootTest : public BootFlowTest {
public:
    // Used for the served file, the cached file and the digest in the manifest, so these agree
    // unless a case changes one of them on purpose.
    static constexpr const char* Metadata = "VELMO-AOT-METADATA 1\nassembly=Engine.Networking\nend\n";

    // Makes a new key pair for each case and puts its public half into the package. The trust file
    // has to be written before the boot component runs, since its presence is what makes the flow
    // demand a signed answer.
    void SetUp() override {
        BootFlowTest::SetUp();
        _key = Engine::Crypto::Ed25519Generate();
        _keyid = ReleaseTrust::KeyIdOf(_key.publicKey);
        ReleaseTrust trust;
        trust.keys.push_back({_keyid, _key.publicKey});
        WritePackaged(ReleaseTrust::FileName, trust.ToJson());
        PackageBaseline();
    }
    // The parameter tables sign their answers, so the signing helpers are public.
    std::string Sign(const std::string& manifest, const Engine::Crypto::Ed25519KeyPair* key = nullptr) const {
        ReleaseEnvelope envelope;
        envelope.payloadType = std::string(ReleaseEnvelope::ManifestPayloadType);
        // The placeholder is filled in before signing. ServeVersion could not do it later, as the
        // payload is Base64 in the finished envelope, and a change after signing would break the
        // signature.
        envelope.payload = Replace(manifest, "{HASH}", _moduleHash);
        std::string error;
        // Without a key given, the one the package trusts signs; a case passes another to get an
        // answer that is sound but comes from a stranger.
        const Engine::Crypto::Ed25519KeyPair& signer = key ? *key : _key;
        // EXPECT and not ASSERT, because the fatal form can be used only in functions that return
        // nothing.
        EXPECT_TRUE(envelope.TryAddSignature(ReleaseTrust::KeyIdOf(signer.publicKey), signer.privateKeyPem, error));
        return envelope.ToJson();
    }
    // The release 1.4.0.0.3 with one metadata file and that file's digest as given.
    std::string CodeManifest(const std::string& metaDigest) const {
        // Names and digests are parallel lists, so the one digest belongs to A.aotmeta. The
        // module's digest stays a placeholder that Sign fills in.
        return R"({"fullVersion":"1.4.0.0.3_android","appVersion":"1.4.0","code":{"dlls":["Velmo.HotUpdate.dll"],)"
               R"("aotMeta":["A.aotmeta"],"aotMetaSha256":[")" + metaDigest + R"("],"hash":"{HASH}"}})";
    }
protected:
    void ServeReleaseFiles() {
        ServeReleaseCode("1.4.0.0.3");
        _server.ServeBytes("/cdn/android/1.4.0.0.3/code/AOT/A.aotmeta", Metadata);
    }
    std::size_t CodeRequests() const {
        std::size_t n = 0;
        // rfind from position 0 looks at the start of the path only, so this is a prefix test, and
        // its result adds 1 or 0. Metadata and assembly requests both count.
        for (const auto& r : _server.Requests()) n += r.path.rfind("/cdn/", 0) == 0;
        return n;
    }

    Engine::Crypto::Ed25519KeyPair _key;
    std::string _keyid;
};

struct RefusedAnswer {
    const char* name;
    // A function and not a text, because the table is built before a case runs, while the signing
    // key exists only after SetUp.
    std::function<std::string(const SignedBootTest&)> body;
    // The start of the text that follows the fixed words about the failed signature check; further
    // detail may come after it.
    const char* fault;
};
void PrintTo(const RefusedAnswer& c, std::ostream* os) { *os << c.name; }

class RefusedAnswerTest : public SignedBootTest, public ::testing::WithParamInterface<RefusedAnswer> {};

// Every refused answer demands a full package at an address: none of it may reach the screen.
constexpr const char* ForcedRelease =
    R"({"fullVersion":"2.0.0.0.0_android","appVersion":"2.0.0","minAppVersion":"2.0.0","packageUrl":"https://dl.example/v.apk"})";

TEST_P(RefusedAnswerTest, TakesTheFallbackWithoutFetchingOrShowingAnythingItNames) {
    const RefusedAnswer& c = GetParam();
    // Overwrites the sound trust file from SetUp. The answer of this row is signed by the right
    // key, so its refusal is due to the trust file alone.
    if (std::string_view(c.name) == "UnusableTrustFile")
        WritePackaged(ReleaseTrust::FileName, R"({"keys":[{"keyid":"k","ed25519":"AAAA"}]})");
    ServeVersion(200, c.body(*this));
    BootUpdater& boot = MakeBoot();
    // Read while the boot component lives: the lobby's load destroys it.
    std::optional<std::string> urlAtEntry;
    // Optional, so that a missing OnReady shows: without a value the comparison with "" below
    // fails.
    boot.OnReady.Subscribe([&] { urlAtEntry = boot.FullPackageUrl(); });

    ASSERT_TRUE(RunToLobbyOrFatal());
    const std::string reason = std::string("版本清单未通过签名校验: ") + c.fault;
    EXPECT_THAT(BootUpdateReport::Reason(), StartsWith(reason));
    EXPECT_EQ(BootUpdateReport::Outcome(), "failed_baseline");
    EXPECT_THAT(_seen.statuses, Contains(StartsWith("热更失败，尝试包内基准：" + reason)));
    EXPECT_THAT(_seen.fatals, IsEmpty());
    EXPECT_EQ(urlAtEntry, "");
    EXPECT_EQ(CodeRequests(), 0u);
    EXPECT_TRUE(InLobby());
}

// The rows follow an answer through the checks: no envelope, an envelope that can't be decoded, no
// known signer, and a known signer whose signature does not fit. The last one fails on the
// package's side.
INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedAnswerTest,
    ::testing::Values(
        RefusedAnswer{"PlainManifest", [](const SignedBootTest&) { return std::string(ForcedRelease); },
                      "the answer is not a signed envelope"},
        RefusedAnswer{"UnknownKey",
                      [](const SignedBootTest& t) {
                          const auto stranger = Engine::Crypto::Ed25519Generate();
                          return t.Sign(ForcedRelease, &stranger);
                      },
                      "no signature by a trusted key"},
        RefusedAnswer{"PayloadChangedAfterSigning",
                      [](const SignedBootTest& t) {
                          ReleaseEnvelope envelope;
                          std::string error;
                          EXPECT_TRUE(ReleaseEnvelope::TryRead(t.Sign(ForcedRelease), envelope, error));
                          // The closing quote in the pattern limits the change to the app version
                          // and the minimum version, since "2.0.0.0.0_android" has no quote after
                          // its first three numbers. The JSON stays valid and the old signatures
                          // stay attached, so the signature check is what refuses it.
                          envelope.payload = Replace(envelope.payload, "2.0.0\"", "2.0.1\"");
                          return envelope.ToJson();
                      },
                      "the signature by a trusted key does not verify"},
        RefusedAnswer{"BadBase64",
                      [](const SignedBootTest&) {
                          return std::string(R"({"payloadType":"application/vnd.velmo.version-manifest+json",)"
                                             R"("payload":"%%%","signatures":[{"keyid":"k","sig":"AAAA"}]})");
                      },
                      "member \"payload\" is not Base64"},
        RefusedAnswer{"UnusableTrustFile", [](const SignedBootTest& t) { return t.Sign(ForcedRelease); },
                      "release-keys.json is unusable: key k is not a 32-byte Ed25519 public key"}),
    [](const ::testing::TestParamInfo<RefusedAnswer>& info) { return std::string(info.param.name); });

TEST_F(SignedBootTest, VerifiedReleaseIsDownloadedAndItsAnswerKeptWithIt) {
    const std::string answer = Sign(CodeManifest(Engine::Crypto::Sha256Hex(Metadata)));
    ServeVersion(200, answer);
    ServeReleaseFiles();
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_EQ(BootUpdateReport::Outcome(), "updated");
    EXPECT_TRUE(_seen.HasStatus("AOT meta A.aotmeta"));
    EXPECT_TRUE(_log.Contains("[ReleaseVerification] 版本清单签名已校验，签名公钥 " + _keyid));
    // Compared byte for byte: the answer is kept as it was received, so its signature can be
    // checked again at a later start.
    EXPECT_EQ(ReadFile((CacheFolder("1.4.0.0.3") / "release-envelope.json").string()), answer);
}

struct CachedRelease {
    const char* name;
    // Writes what the cache folder holds besides the release's files; gets the current answer.
    std::function<void(const SignedBootTest&, const fs::path&, const std::string&)> keep;
    const char* status;  // the start of the refusal line, "" when the cached copy loads
};
void PrintTo(const CachedRelease& c, std::ostream* os) { *os << c.name; }

class CachedReleaseTest : public SignedBootTest, public ::testing::WithParamInterface<CachedRelease> {};

TEST_P(CachedReleaseTest, LoadsOnlyWhileTheKeptAnswerVerifiesAndElseDownloadsAgain) {
    const CachedRelease& c = GetParam();
    const std::string answer = Sign(CodeManifest(Engine::Crypto::Sha256Hex(Metadata)));
    // Stored code 3 equals the release's 3, so the flow turns to the cache first and downloads
    // only if that copy is refused.
    LocalVersionStore::SetCodeVersion(3);
    const fs::path dir = CacheFolder("1.4.0.0.3");
    WriteFile(dir / "Velmo.HotUpdate.dll", _module);
    WriteFile(dir / "AOT" / "A.aotmeta", Metadata);
    std::string error;
    ASSERT_TRUE(Internal::TryRecordAotDigests(dir.string(), {"A.aotmeta"}, error)) << error;
    c.keep(*this, dir, answer);
    // The service's current answer is sound in all rows; what varies is the answer kept in the
    // cache folder.
    ServeVersion(200, answer);
    ServeReleaseFiles();
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_THAT(_seen.fatals, IsEmpty());
    // The same in both branches: loading the cache and fetching the current code again both leave
    // the version as it was.
    EXPECT_EQ(BootUpdateReport::Outcome(), "up_to_date");
    if (*c.status == '\0') {
        EXPECT_TRUE(_seen.HasStatus("使用已下载的远端代码"));
        EXPECT_EQ(CodeRequests(), 0u);
    } else {
        // Only the start is compared, because the line for a strange key goes on with an id that
        // is new in each run.
        EXPECT_THAT(_seen.statuses, Contains(StartsWith(c.status)));
        EXPECT_FALSE(_seen.HasStatus("使用已下载的远端代码"));
        // Fetched again and verified against the current answer, which is kept now.
        EXPECT_TRUE(_seen.HasStatus("下载 Velmo.HotUpdate.dll"));
        EXPECT_EQ(ReadFile((dir / "release-envelope.json").string()), answer);
    }
}

// In the last row the kept answer is signed by the trusted key and verifies, but its digest of 64
// zeros is not that of the cached file. A good signature alone is thus not enough; the files have
// to match what was signed.
INSTANTIATE_TEST_SUITE_P(
    Caches, CachedReleaseTest,
    ::testing::Values(
        CachedRelease{"KeptAnswerVerifies",
                      [](const SignedBootTest&, const fs::path& dir, const std::string& answer) {
                          WriteFile(dir / "release-envelope.json", answer);
                      },
                      ""},
        CachedRelease{"NoKeptAnswer", [](const SignedBootTest&, const fs::path&, const std::string&) {},
                      "已缓存代码未通过签名校验: no verified answer is kept with it"},
        CachedRelease{"KeptAnswerByAnotherKey",
                      [](const SignedBootTest& t, const fs::path& dir, const std::string&) {
                          const auto stranger = Engine::Crypto::Ed25519Generate();
                          WriteFile(dir / "release-envelope.json",
                                    t.Sign(t.CodeManifest(Engine::Crypto::Sha256Hex(SignedBootTest::Metadata)), &stranger));
                      },
                      "已缓存代码未通过签名校验: no signature by a trusted key (signed by: "},
        CachedRelease{"KeptAnswerForOtherMetadata",
                      [](const SignedBootTest& t, const fs::path& dir, const std::string&) {
                          WriteFile(dir / "release-envelope.json", t.Sign(t.CodeManifest(std::string(64, '0'))));
                      },
                      "已缓存代码未通过签名校验: AOT/A.aotmeta does not match aotMetaSha256"}),
    [](const ::testing::TestParamInfo<CachedRelease>& info) { return std::string(info.param.name); });

TEST_F(SignedBootTest, MetadataNotMatchingTheManifestFailsTheDownloadAndKeepsNothing) {
    // The digest has the right length and the manifest is properly signed, so the mismatch can be
    // found only after the metadata file has been fetched.
    ServeVersion(200, Sign(CodeManifest(std::string(64, '0'))));
    ServeReleaseFiles();
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_TRUE(_seen.HasStatus("AOT meta sha256 与清单不一致: A.aotmeta"));
    EXPECT_EQ(BootUpdateReport::Outcome(), "failed_baseline");
    EXPECT_EQ(BootUpdateReport::Reason(), "代码热更下载/加载失败");
    // The whole folder has to be absent, so that a later start does not find part of a release
    // there.
    EXPECT_FALSE(fs::exists(CacheFolder("1.4.0.0.3")));
    // The assembly was never fetched after the metadata file failed.
    EXPECT_EQ(CodeRequests(), 1u);
}

TEST_F(SignedBootTest, DigestListOfAnotherLengthFailsTheDownloadBeforeAnyFetch) {
    // Two names with one digest. The change is made before signing, so the signature holds and the
    // refusal comes from comparing the lengths of the lists.
    ServeVersion(200, Sign(Replace(CodeManifest(Engine::Crypto::Sha256Hex(Metadata)), R"("aotMeta":["A.aotmeta"])",
                                   R"("aotMeta":["A.aotmeta","B.aotmeta"])")));
    ServeReleaseFiles();
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_TRUE(_seen.HasStatus("清单 aotMetaSha256 与 aotMeta 数量不一致，拒绝下载"));
    EXPECT_EQ(BootUpdateReport::Outcome(), "failed_baseline");
    // The files are being served, so no request means that the lists were compared before the
    // download began.
    EXPECT_EQ(CodeRequests(), 0u);
}

TEST_F(BootFlowTest, WithoutTrustedKeysAnEnvelopeIsUnwrappedWithAWarning) {
    PackageBaseline();
    // This fixture writes no trust file, so the package has no key to check the envelope against.
    // The signature entry is filler that a check could not accept.
    ReleaseEnvelope envelope;
    envelope.payloadType = std::string(ReleaseEnvelope::ManifestPayloadType);
    // The digest is put in here because ServeVersion can't find the placeholder inside the encoded
    // payload.
    envelope.payload = Replace(R"({"fullVersion":"1.4.0.0.3_android","appVersion":"1.4.0","code":{"dlls":["Velmo.HotUpdate.dll"],"hash":"{HASH}"}})",
                               "{HASH}", _moduleHash);
    envelope.signatures.push_back({"unchecked", std::string(64, 'x')});
    ServeVersion(200, envelope.ToJson());
    ServeReleaseCode("1.4.0.0.3");
    MakeBoot();

    ASSERT_TRUE(RunToLobbyOrFatal());
    EXPECT_EQ(BootUpdateReport::Outcome(), "updated");
    EXPECT_TRUE(_log.Contains("[ReleaseVerification] 版本清单带签名，但包内没有受信任的发布公钥，未校验签名",
                              Engine::LogType::Warning));
    // An answer is kept only when it was verified; this one was merely unwrapped, so the
    // downloaded code lies in the cache without it.
    EXPECT_FALSE(fs::exists(CacheFolder("1.4.0.0.3") / "release-envelope.json"));
}

}  // namespace
}  // namespace Velmo::AOT
