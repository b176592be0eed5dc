/*
 * Runs the hot-update code loader end to end against a loopback HTTP server that plays the
 * backend, a packaged-data folder that holds the shipped baseline, and a real sample module. A
 * test arranges a manifest and files, drives one loader routine to its end through a fixture
 * helper, and compares the status texts, progress values and result that the callbacks collected.
 * The download, cache and baseline routes share a single load attempt: a refusal before the load
 * leaves it free, while a failed load spends it. Several tests therefore need that attempt unspent
 * when they start. The status texts are compared literally, so rewording one in the loader breaks
 * tests here.
 */
#include "Scripts/AOT/Boot/HotUpdateCodeLoader.h"

#include "Engine/Code/AmbiguousMatchException.h"
#include "Engine/Code/CodeRuntime.h"
#include "Engine/Code/TargetParameterCountException.h"
#include "Engine/Code/TypeRegistrar.h"
#include "Engine/Net/WebRequest.h"
#include "Engine/Util/Crypto.h"
#include "Engine/Util/Exception.h"
#include "Scripts/AOT/Boot/Internal/HotUpdateCodeLoaderRules.h"
#include "Scripts/AOT/Boot/LanApiSettings.h"
#include "tests/Scripts/AOT/Boot/PackagedDataFixture.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TempDir.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace LoaderEntrySample {

// An entry type whose methods fail in the ways the caller must see.
struct Entry {
    // Two overloads under one name make a lookup by name alone ambiguous, which is the failure
    // wanted here.
    static void Pick(int) {}
    static void Pick(const std::string&) {}
    // The exception has to reach the caller of InvokeEntry as this type.
    static void Refuse() { throw Engine::InvalidOperationException("entry refused"); }
};

}  // namespace LoaderEntrySample

namespace {
ENGINE_ASSEMBLY(LoaderEntryAssembly, "LoaderEntrySample");
}  // namespace

// The casts select one overload each, since the bare name Pick does not identify a single
// function. Both are registered under the same string so that the lookup finds two candidates.
ENGINE_TYPE(LoaderEntryAssembly, LoaderEntrySample::Entry,
            Engine::StaticMethod<static_cast<void (*)(int)>(&LoaderEntrySample::Entry::Pick)>("Pick"),
            Engine::StaticMethod<static_cast<void (*)(const std::string&)>(&LoaderEntrySample::Entry::Pick)>("Pick"),
            ENGINE_STATIC_METHOD(LoaderEntrySample::Entry, Refuse))

namespace Velmo::AOT {
namespace {

namespace fs = std::filesystem;
using Engine::LogType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The part after the underscore becomes the platform folder and the part before it the version
// folder, so this string maps to the folder constant below. Changing one means changing the other,
// and CacheFolder too.
constexpr const char* Release = "1.4.0.12.7_android";
constexpr const char* ReleaseFolder = "android/1.4.0.12.7";

// What one loader routine reported.
struct Outcome {
    std::vector<std::string> statuses;
    std::vector<float> progress;
    // Counted rather than flagged, so that a routine reporting twice is caught as well as one that
    // never reports.
    int doneCalls = 0;
    bool ok = false;

    // The callbacks made here and below capture this, so the Outcome must stay in place until the
    // routine has ended. The fixture helpers meet this by running the routine to its end before
    // they return the object.
    HotUpdateCodeLoader::StatusCallback Status() {
        return [this](std::string s) { statuses.push_back(std::move(s)); };
    }
    HotUpdateCodeLoader::ProgressCallback Progress() {
        return [this](float p) { progress.push_back(p); };
    }
    HotUpdateCodeLoader::DoneCallback Done() {
        return [this](bool result) {
            ++doneCalls;
            ok = result;
        };
    }
};

// Also the entry type a default HotUpdateRuntimeConfig names, as the entry test's warning text
// shows. It can be found only after the sample module has loaded.
constexpr const char* EntryType = "Velmo.HotUpdate.HotUpdateEntry";

// A file that cannot be opened reads as an empty string, so comparing with non-empty expected
// bytes also proves that the file exists.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file. The temporary stream is destroyed at the end of the statement, so the
// bytes are flushed and closed before the loader looks at them.
void WriteFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The sample game module, a real image the code runtime loads.
std::string SampleModule() { return ReadFile(VELMO_HOTUPDATE_MODULE); }

// A metadata file for one of the engine's own AOT assemblies; cut short it lacks its "end" line.
std::string Metadata(bool complete = true) {
    return std::string(Engine::CodeRuntime::AotMetadataMagic) + "\nassembly=Engine.Networking\n" +
           (complete ? "end\n" : "");
}

// The helpers start a routine, wait for it, and check that it reported its result exactly once,
// leaving a test to judge only what was reported.
class HotUpdateCodeLoaderTest : public Testing::PackagedDataFixture {
protected:
    void SetUp() override {
        PackagedDataFixture::SetUp();
        // Has to come before any download, because a manifest with an empty cdnBase is fetched
        // from this base address.
        LanApiSettings::SetRuntimeBaseUrl(_server.BaseUrl(), false);
    }
    // Two tests turn plain HTTP off through this static setting. Turning it on again keeps
    // requests to the http loopback server working in whatever test runs next.
    void TearDown() override { Engine::WebRequest::SetAllowInsecureHttp(true); }

    // The smallest manifest that passes the name checks. cdnBase and codeExternal keep their
    // defaults, so the code is fetched from the backend's own tree unless a test sets them.
    static VelmoVersionManifest Manifest(std::string hash, std::vector<std::string> aotMeta = {}) {
        VelmoVersionManifest m;
        m.fullVersion = Release;
        m.code.dlls = {"Velmo.HotUpdate.dll"};
        m.code.aotMeta = std::move(aotMeta);
        m.code.hash = std::move(hash);
        return m;
    }

    // The release's files on the loopback server under the backend's "/cdn/" tree.
    void ServeRelease(const std::string& dll, const std::vector<std::pair<std::string, std::string>>& metas = {}) {
        const std::string base = std::string("/cdn/") + ReleaseFolder + "/code/";
        _server.ServeBytes(base + "Velmo.HotUpdate.dll", dll);
        for (const auto& [name, bytes] : metas) _server.ServeBytes(base + "AOT/" + name, bytes);
    }

    // Records progress and then passes it on, which lets a test look at the disk while the
    // download is still running.
    Outcome Download(std::optional<VelmoVersionManifest> manifest, HotUpdateRuntimeConfig config = {},
                     HotUpdateCodeLoader::ProgressCallback onProgress = nullptr) {
        Outcome o;
        auto progress = [&o, onProgress](float p) {
            o.progress.push_back(p);
            if (onProgress) onProgress(p);
        };
        EXPECT_TRUE(RunToEnd(HotUpdateCodeLoader::DownloadAndLoad(std::move(manifest), std::move(config), o.Status(),
                                                                  progress, o.Done())));
        // Holds for refusals as much as for successes: a caller waiting on the done callback would
        // otherwise hang or continue twice.
        EXPECT_EQ(o.doneCalls, 1);
        return o;
    }
    // This route takes no progress callback, so the returned progress list is always empty.
    Outcome Cached(std::optional<VelmoVersionManifest> manifest) {
        Outcome o;
        EXPECT_TRUE(RunToEnd(
            HotUpdateCodeLoader::TryLoadCached(std::move(manifest), HotUpdateRuntimeConfig{}, o.Status(), o.Done())));
        EXPECT_EQ(o.doneCalls, 1);
        return o;
    }
    // With an empty platform the loader picks one itself. The baseline tests rely on that being
    // "android" here.
    Outcome Baseline(std::string platform = "") {
        Outcome o;
        EXPECT_TRUE(RunToEnd(
            HotUpdateCodeLoader::LoadBaseline(std::move(platform), HotUpdateRuntimeConfig{}, o.Status(), o.Done())));
        EXPECT_EQ(o.doneCalls, 1);
        return o;
    }
    // The optional tells a callback that never ran from one that delivered an empty hash, which is
    // a valid answer.
    std::string BaselineHash(const std::string& platform = "android") {
        std::optional<std::string> hash;
        EXPECT_TRUE(RunToEnd(HotUpdateCodeLoader::ReadBaselineCodeHash(
            platform, [&](std::string h) { hash = std::move(h); })));
        EXPECT_TRUE(hash.has_value());
        return hash.value_or("<none>");
    }

    // Spelled out as platform and then version, the same layout as on the server.
    fs::path CacheFolder() const { return fs::path(HotUpdateCodeLoader::CacheRoot()) / "android" / "1.4.0.12.7"; }

    // The release's cache folder as a download leaves it, digest record included.
    void CacheRelease(const std::string& dll, const std::vector<std::pair<std::string, std::string>>& metas = {}) {
        // The files go to disk before their digests are recorded. The assembly gets no entry in
        // the record, because it is checked against the manifest's hash instead.
        WriteFile(CacheFolder() / "Velmo.HotUpdate.dll", dll);
        std::vector<std::string> names;
        for (const auto& [name, bytes] : metas) {
            WriteFile(CacheFolder() / "AOT" / name, bytes);
            names.push_back(name);
        }
        std::string error;
        // A failed ASSERT returns from this helper only, so the calling test keeps running with
        // the failure noted.
        ASSERT_TRUE(Internal::TryRecordAotDigests(CacheFolder().string(), names, error)) << error;
    }
    fs::path PackagedBaseline() const { return fs::path(PackagedPath()) / "HotUpdateBaseline" / "android"; }

    std::vector<std::string> RequestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& r : _server.Requests()) paths.push_back(r.path);
        return paths;
    }

    Engine::Testing::LoopbackServer _server;
};

TEST_F(HotUpdateCodeLoaderTest, CacheRootLiesUnderThePersistentDataFolder) {
    // The folder is set after the fixture's setup, so CacheRoot has to follow the current setting
    // rather than a value kept from earlier.
    Engine::Application::SetPersistentDataFolder("/data/user/0/app/files");
    EXPECT_EQ(HotUpdateCodeLoader::CacheRoot(), "/data/user/0/app/files/HotUpdate/Code");
}

// A manifest is checked as a whole before any side effect. The closing checks on the request count
// and the cache root prove that no refusal came halfway through.
TEST_F(HotUpdateCodeLoaderTest, ManifestRefusalsReportTheirStatusAndFetchNothing) {
    VelmoVersionManifest noVersion = Manifest("abc");
    noVersion.fullVersion = "";
    // A hash made of a space and a tab counts as blank. The external address is set as well, to
    // show that it does not lift the need for a hash.
    VelmoVersionManifest blankHash = Manifest(" \t");
    blankHash.codeExternal = true;
    blankHash.cdnBase = _server.Url("/outside");
    VelmoVersionManifest noDll = Manifest("abc");
    // Neither another assembly nor a file that merely shares the base name counts as declaring the
    // needed one.
    noDll.code.dlls = {"Other.dll", "Velmo.HotUpdate.pdb"};
    struct Case {
        const char* label;
        std::optional<VelmoVersionManifest> manifest;
        std::vector<std::string> statuses;
    };
    // Empty status lists are deliberate expectations: those refusals are silent. In the row with
    // "ok.dll" and "../x.dll" the first name is valid, so zero requests proves that all names are
    // checked before the first download.
    const Case cases[] = {
        {"null manifest", std::nullopt, {}},
        {"no version", noVersion, {}},
        {"blank hash", blankHash, {"清单 code.hash 为空，拒绝加载远端 DLL"}},
        {"assembly not declared", noDll, {"清单未声明 Velmo.HotUpdate.dll"}},
        {"metadata name with a slash", Manifest("abc", {"ok.dll", "../x.dll"}), {}},
        {"metadata name ..", Manifest("abc", {".."}), {}},
        {"empty metadata name", Manifest("abc", {""}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome o = Download(c.manifest);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.statuses, c.statuses);
        // Not even a zero is reported, because progress starts with the downloading.
        EXPECT_TRUE(o.progress.empty());
    }
    EXPECT_EQ(_server.RequestCount(), 0u);
    EXPECT_FALSE(fs::exists(HotUpdateCodeLoader::CacheRoot()));
}

TEST_F(HotUpdateCodeLoaderTest, PlatformWordThatIsNoPlainComponentIsRefused) {
    VelmoVersionManifest m = Manifest("abc");
    // With no full version the release is put together from the separate members, which is how the
    // platform word gets into a folder path. The value ".." would climb out of the cache root, so
    // both the download and the cache route must refuse it.
    m.fullVersion = "";
    m.appVersion = "1.4.0";
    m.platform = "..";
    EXPECT_FALSE(Download(m).ok);
    EXPECT_FALSE(Cached(m).ok);
    EXPECT_EQ(_server.RequestCount(), 0u);
    EXPECT_FALSE(fs::exists(HotUpdateCodeLoader::CacheRoot()));
}

TEST_F(HotUpdateCodeLoaderTest, CodeBaseUrlComesFromTheManifestOrTheBackend) {
    struct Case {
        const char* label;
        std::string cdnBase;
        bool codeExternal;
        std::string dllPath;
    };
    const Case cases[] = {
        {"empty cdnBase: the backend's /cdn/ tree", "", false,
         std::string("/cdn/") + ReleaseFolder + "/code/Velmo.HotUpdate.dll"},
        {"a /cdn/ address elsewhere is re-rooted on the backend", "http://cdn.invalid/cdn/pkg/7", false,
         "/cdn/pkg/7/code/Velmo.HotUpdate.dll"},
        {"an outside address is used unchanged", _server.Url("/outside/cdn/pkg//"), true,
         "/outside/cdn/pkg/code/Velmo.HotUpdate.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The match below is exact, so requests left from the previous row would fail it.
        _server.ClearRequests();
        VelmoVersionManifest m = Manifest("abc");
        m.cdnBase = c.cdnBase;
        m.codeExternal = c.codeExternal;
        const Outcome o = Download(m);
        EXPECT_FALSE(o.ok);  // nothing is served: 404
        EXPECT_THAT(RequestedPaths(), ElementsAre(c.dllPath));
        EXPECT_EQ(_server.Requests().at(0).method, "GET");
    }
}

TEST_F(HotUpdateCodeLoaderTest, AssemblyNamedInAnyLetterCaseIsAccepted) {
    VelmoVersionManifest m = Manifest("abc");
    // The first entry does not match, so the whole list has to be searched.
    m.code.dlls = {"other.dll", "velmo.hotupdate.DLL"};
    Download(m);
    // The download itself ends in a 404. The single request is the evidence that the manifest
    // check let the name through.
    EXPECT_EQ(_server.RequestCount(), 1u);
}

// Names must be escaped in the URL but kept raw on disk. The test compares the raw request target,
// where the escapes are still visible.
TEST_F(HotUpdateCodeLoaderTest, MetadataNamesAreOnePathSegmentOfTheUrlAndKeptAsFileNames) {
    // The platform word of a release read from its members is a segment of the backend's tree too.
    VelmoVersionManifest byMembers = Manifest("abc");
    byMembers.fullVersion = "";
    byMembers.appVersion = "1.4.0";
    // The word is lower-cased and then escaped, giving "web%23gl". The version "1.4.0" is filled
    // up with two zeros for the members left unset, giving "1.4.0.0.0".
    byMembers.platform = "Web#GL";
    EXPECT_FALSE(Download(byMembers).ok);  // nothing served there: 404
    ASSERT_EQ(_server.RequestCount(), 1u);
    EXPECT_EQ(_server.Requests()[0].target, "/cdn/web%23gl/1.4.0.0.0/code/Velmo.HotUpdate.dll");
    _server.ClearRequests();

    // Unescaped, '#' would start a fragment, '?' a query and '%' an escape sequence, so each would
    // ask the server for a different file.
    const std::vector<std::string> names = {"A b.dll", "A#b.dll", "A?b.dll", "A%b.dll"};
    std::vector<std::pair<std::string, std::string>> metas;
    for (const std::string& name : names) metas.emplace_back(name, Metadata());
    const std::string dll = SampleModule();
    ServeRelease(dll, metas);

    const Outcome o = Download(Manifest(Engine::Crypto::Sha256Hex(dll), names));
    EXPECT_TRUE(o.ok);
    const std::string code = std::string("/cdn/") + ReleaseFolder + "/code/";
    std::vector<std::string> targets;
    for (const auto& r : _server.Requests()) targets.push_back(r.target);
    // The order is part of the check: metadata in manifest order first, the assembly last.
    EXPECT_THAT(targets, ElementsAre(code + "AOT/A%20b.dll", code + "AOT/A%23b.dll", code + "AOT/A%3Fb.dll",
                                     code + "AOT/A%25b.dll", code + "Velmo.HotUpdate.dll"));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(CacheFolder() / "AOT" / name), Metadata());
    }
}

TEST_F(HotUpdateCodeLoaderTest, MetadataAnsweredWith404EndsTheDownloadBeforeTheAssembly) {
    // The assembly is served too, so the lack of a request for it shows that the loader stopped by
    // itself.
    ServeRelease("dll bytes", {{"A.dll", "meta A"}});
    const Outcome o = Download(Manifest("abc", {"A.dll", "B.dll"}));
    EXPECT_FALSE(o.ok);
    // The transport's own message comes first, then the line that names the file given up on.
    EXPECT_THAT(o.statuses, ElementsAre("下载 A.dll", "下载 B.dll", "下载失败 HTTP 404", "AOT meta 下载失败: B.dll"));
    EXPECT_THAT(RequestedPaths(), ElementsAre(std::string("/cdn/") + ReleaseFolder + "/code/AOT/A.dll",
                                              std::string("/cdn/") + ReleaseFolder + "/code/AOT/B.dll"));
    // What arrived before the failure stays in the cache; the failed file is never written.
    EXPECT_EQ(ReadFile(CacheFolder() / "AOT" / "A.dll"), "meta A");
    EXPECT_FALSE(fs::exists(CacheFolder() / "AOT" / "B.dll"));
    EXPECT_FALSE(o.progress.empty());
    // Two metadata files and one assembly make three equal steps. A.dll completed the first, so
    // the last value reported is 1/3.
    EXPECT_FLOAT_EQ(o.progress.back(), 1.0f / 3.0f);
    for (float p : o.progress) {
        EXPECT_GE(p, 0.0f);
        // B.dll's step spans 1/3 to 2/3, so even progress reported for its failed answer cannot go
        // beyond that.
        EXPECT_LE(p, 2.0f / 3.0f);
    }
}

TEST_F(HotUpdateCodeLoaderTest, DownloadThatCannotBeWrittenFails) {
    ServeRelease("dll bytes", {{"A.dll", "meta A"}});
    // A folder sitting at the file's final path makes the write fail although the request
    // succeeds.
    fs::create_directories(CacheFolder() / "AOT" / "A.dll");
    const Outcome o = Download(Manifest("abc", {"A.dll"}));
    EXPECT_FALSE(o.ok);
    ASSERT_EQ(o.statuses.size(), 3u);
    EXPECT_EQ(o.statuses[0], "下载 A.dll");
    // Only the prefix is compared, because the rest describes the cause and can differ between
    // systems.
    EXPECT_THAT(o.statuses[1], StartsWith("写文件失败: "));
    EXPECT_EQ(o.statuses[2], "AOT meta 下载失败: A.dll");
    EXPECT_EQ(_server.RequestCount(), 1u);
}

TEST_F(HotUpdateCodeLoaderTest, FailedAssemblyDownloadsNameTheirCause) {
    // Nothing listens on the loopback's port 1: the request fails without a response.
    VelmoVersionManifest unreachable = Manifest("abc");
    unreachable.cdnBase = "http://127.0.0.1:1/cdn/x";
    // Without this flag the address would be re-rooted on the backend, since its path holds /cdn/,
    // and the test would reach the live server.
    unreachable.codeExternal = true;
    const Outcome o = Download(unreachable);
    EXPECT_FALSE(o.ok);
    ASSERT_EQ(o.statuses.size(), 3u);
    EXPECT_EQ(o.statuses[0], "下载 Velmo.HotUpdate.dll");
    EXPECT_THAT(o.statuses[1], StartsWith("下载失败: "));
    // The cause after the prefix must not be empty.
    EXPECT_GT(o.statuses[1].size(), std::string("下载失败: ").size());
    EXPECT_EQ(o.statuses[2], "代码 DLL 下载失败: Velmo.HotUpdate.dll");

    // A start the platform refuses reports TrySend's text.
    Engine::WebRequest::SetAllowInsecureHttp(false);
    const Outcome refused = Download(Manifest("abc"));
    ASSERT_EQ(refused.statuses.size(), 3u);
    EXPECT_THAT(refused.statuses[1], StartsWith("下载失败: 不允许明文 HTTP。"));
    EXPECT_THAT(refused.statuses[1], HasSubstr("code/Velmo.HotUpdate.dll"));
    EXPECT_EQ(refused.statuses[2], "代码 DLL 下载失败: Velmo.HotUpdate.dll");
    // Covers both downloads: the first went to another port, and the second was refused before
    // anything was sent.
    EXPECT_EQ(_server.RequestCount(), 0u);
}

// The size bound must work whether or not the answer announces its length, and for metadata as
// well as for the assembly.
TEST_F(HotUpdateCodeLoaderTest, DownloadPastTheSizeBoundFailsWithoutBeingHeldAndLeavesNothing) {
    // 1 << 20 is 1048576, the number that appears in the expected message below.
    constexpr std::int64_t Bound = 1 << 20;
    // Sparse: a 4 GiB answer on disk for nothing, streamed piece by piece by the server.
    Engine::Testing::TempDir served;
    const std::string huge = served.File("huge.bin");
    std::ofstream(huge).close();
    // The suffix matters: shifting a plain 32-bit int by 32 is undefined, while here the result is
    // 4294967296 bytes.
    fs::resize_file(huge, 1ull << 32);
    const std::string code = std::string("/cdn/") + ReleaseFolder + "/code/";
    for (const char* path : {"AOT/A.dll", "Velmo.HotUpdate.dll"}) {
        // The path is captured by value, because the handler runs later, when a request arrives.
        _server.Get(code + path, [huge](const Engine::Testing::LoopbackRequest&, Engine::Testing::LoopbackResponse& r) {
            r.bodyFile = huge;
            r.chunked = true;  // no length announced: the bound is met while the bytes arrive
        });
    }
    _server.ServeFile("/announced/code/Velmo.HotUpdate.dll", huge);
    const std::string tooLarge = "下载失败: Response body larger than the limit of 1048576 bytes";
    VelmoVersionManifest announced = Manifest("abc");
    announced.cdnBase = _server.Url("/announced");
    // Marks the address as external so that it is used as it stands, which leads to the one path
    // served as a file with a known length.
    announced.codeExternal = true;
    struct Case {
        const char* label;
        VelmoVersionManifest manifest;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {"assembly", Manifest("abc"), {"下载 Velmo.HotUpdate.dll", tooLarge, "代码 DLL 下载失败: Velmo.HotUpdate.dll"}},
        {"metadata", Manifest("abc", {"A.dll"}), {"下载 A.dll", tooLarge, "AOT meta 下载失败: A.dll"}},
        {"announced length", announced, {"下载 Velmo.HotUpdate.dll", tooLarge, "代码 DLL 下载失败: Velmo.HotUpdate.dll"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HotUpdateRuntimeConfig config;
        config.maxCodeDownloadBytes = Bound;
        // Sampled once a frame while the download runs: the file never grows past the bound.
        std::uintmax_t largest = 0;
        const auto sample = [&](float) {
            // A download is written under a ".part" name first. Both possible files are looked at,
            // whichever the current row is fetching.
            for (const fs::path& p : {CacheFolder() / "Velmo.HotUpdate.dll.part", CacheFolder() / "AOT" / "A.dll.part"}) {
                std::error_code ec;
                const std::uintmax_t size = fs::file_size(p, ec);
                // On an error file_size returns the largest possible value. Taking it without this
                // check would make the bound test fail whenever a part file does not exist.
                if (!ec) largest = std::max(largest, size);
            }
        };
        const Outcome o = Download(c.manifest, config, sample);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.statuses, c.statuses);
        EXPECT_LE(largest, static_cast<std::uintmax_t>(Bound));
        // Nothing of the answer is kept: no part file, no file in the cache.
        for (const auto& entry : fs::recursive_directory_iterator(HotUpdateCodeLoader::CacheRoot()))
            EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
    // Each 4 GiB answer was cut off near the bound rather than read to its end.
    EXPECT_LT(_server.BodyBytesSent(), 64u * 1024 * 1024);
    EXPECT_FALSE(_log.Contains("加载程序集失败"));
}

TEST_F(HotUpdateCodeLoaderTest, HashMismatchRefusesToLoadAndKeepsTheDownload) {
    // The served bytes differ from those the manifest's hash was made from, so every transfer
    // succeeds and only the comparison can refuse.
    ServeRelease("tampered image", {{"A.dll", "meta A"}});
    const Outcome o = Download(Manifest(Engine::Crypto::Sha256Hex("genuine image"), {"A.dll"}));
    EXPECT_FALSE(o.ok);
    EXPECT_THAT(o.statuses, ElementsAre("下载 A.dll", "下载 Velmo.HotUpdate.dll", "DLL sha256 与清单不一致，拒绝加载"));
    // The mismatching file stays on disk. A later cached start compares the hash again and refuses
    // it, as the "other hash" row of the next test shows.
    EXPECT_EQ(ReadFile(CacheFolder() / "Velmo.HotUpdate.dll"), "tampered image");
    EXPECT_EQ(ReadFile(CacheFolder() / "AOT" / "A.dll"), "meta A");
    // Never reaches the runtime, so no load was attempted.
    EXPECT_FALSE(_log.Contains("加载程序集失败"));
    // Progress reaches 1 only once the code has loaded.
    ASSERT_FALSE(o.progress.empty());
    EXPECT_LT(o.progress.back(), 1.0f);
}

TEST_F(HotUpdateCodeLoaderTest, CacheThatIsIncompleteOrAltersIsNotLoaded) {
    // Not a loadable module, which does no harm: every case must be refused before the bytes reach
    // the runtime.
    const std::string dll = "cached image";
    const std::string hash = Engine::Crypto::Sha256Hex(dll);
    EXPECT_FALSE(Cached(Manifest(hash)).ok) << "nothing cached";
    // The digest record covers A.dll only. The rows below build on that.
    CacheRelease(dll, {{"A.dll", Metadata()}});
    // A metadata file left by a download that recorded no digest for it (an older shell's cache).
    WriteFile(CacheFolder() / "AOT" / "C.dll", Metadata());
    struct Case {
        const char* label;
        VelmoVersionManifest manifest;
    };
    // The rows with a matching hash prove that a good assembly alone is not enough: each listed
    // metadata file must exist, have a recorded digest and carry a plain name.
    const Case cases[] = {
        {"blank hash", Manifest(" ")},
        {"other hash", Manifest(Engine::Crypto::Sha256Hex("other image"))},
        {"listed metadata file missing", Manifest(hash, {"A.dll", "B.dll"})},
        {"metadata file without a recorded digest", Manifest(hash, {"A.dll", "C.dll"})},
        {"metadata name that climbs", Manifest(hash, {"../Velmo.HotUpdate.dll"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome o = Cached(c.manifest);
        EXPECT_FALSE(o.ok);
        // Cache refusals are silent, because having no usable cache is an ordinary state with
        // other routes to follow.
        EXPECT_TRUE(o.statuses.empty());
    }
    // A release that differs only in its content version has another folder.
    VelmoVersionManifest contentOnly = Manifest(hash);
    // The hash still matches the cached bytes, so the fourth number, 13 instead of 12, is the sole
    // reason for the refusal: it leads to another folder.
    contentOnly.fullVersion = "1.4.0.13.7_android";
    EXPECT_FALSE(Cached(contentOnly).ok);
    EXPECT_EQ(_server.RequestCount(), 0u);

    // None of these refusals used up the process's one load: the baseline still loads.
    WriteFile(PackagedBaseline() / "Velmo.HotUpdate.dll", SampleModule());
    const Outcome baseline = Baseline();
    EXPECT_TRUE(baseline.ok);
    EXPECT_THAT(baseline.statuses, ElementsAre("热更程序集已加载"));
}

// The value is handed on exactly as written, and a missing identity is ordinary. Only a file whose
// content is not a JSON object earns a warning.
TEST_F(HotUpdateCodeLoaderTest, BaselineCodeHashIsTheArchiveMemberUntouchedOrEmpty) {
    struct Case {
        const char* label;
        std::optional<std::string> archive;
        std::string hash;
        bool warned;
    };
    // nullopt means no file at all, while "" writes an empty one. The "kept as written" row starts
    // with a UTF-8 byte order mark, which is skipped, and its value keeps both blanks and its
    // letter case.
    const Case cases[] = {
        {"no archive.json", std::nullopt, "", false},
        {"empty file", "", "", false},
        {"no member", R"({"version":"1.4.0"})", "", false},
        {"null member", R"({"dllSha256":null})", "", false},
        {"member of another type", R"({"dllSha256":42})", "", false},
        {"kept as written", "\xEF\xBB\xBF{\"dllSha256\":\" ABC def \",\"x\":[1]}", " ABC def ", false},
        {"not JSON", "dllSha256=abc", "", true},
        {"not an object", "[\"abc\"]", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Warnings are counted per row, so those of earlier rows have to go first.
        _log.Clear();
        // Removes the previous row's file, so that the row without an archive really has none.
        // Removing a file that does not exist is no error.
        fs::remove(PackagedBaseline() / "archive.json");
        if (c.archive) WriteFile(PackagedBaseline() / "archive.json", *c.archive);
        EXPECT_EQ(BaselineHash(), c.hash);
        const auto warnings = _log.Messages(LogType::Warning);
        if (c.warned) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_THAT(warnings[0], StartsWith("[HotUpdate] 基线身份读取失败: "));
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

TEST_F(HotUpdateCodeLoaderTest, BaselineWithoutItsAssemblyOrAListedMetadataFileFails) {
    const std::string dllUrl = PackagedBaseline().string() + "/Velmo.HotUpdate.dll";
    {
        const Outcome o = Baseline();
        EXPECT_FALSE(o.ok);
        EXPECT_THAT(o.statuses, ElementsAre("无法读取基准 DLL: " + dllUrl));
    }
    // An empty assembly is treated like a missing one, with the same message.
    WriteFile(PackagedBaseline() / "Velmo.HotUpdate.dll", "");
    {
        const Outcome o = Baseline("android");
        EXPECT_THAT(o.statuses, ElementsAre("无法读取基准 DLL: " + dllUrl));
    }
    WriteFile(PackagedBaseline() / "Velmo.HotUpdate.dll", "baseline image");
    // Windows line endings: the carriage return must not end up in the name, as the message
    // "B.dll" below confirms.
    WriteFile(PackagedBaseline() / "aot-list.txt", "A.dll\r\nB.dll\r\n");
    WriteFile(PackagedBaseline() / "AOT" / "A.dll", "meta A");
    {
        const Outcome o = Baseline();
        EXPECT_FALSE(o.ok);
        EXPECT_THAT(o.statuses, ElementsAre("基准 AOT 缺失: B.dll"));
    }
    // Copies made before the gap stay in the baseline cache.
    const fs::path cache = fs::path(HotUpdateCodeLoader::CacheRoot()) / "baseline" / "android";
    EXPECT_EQ(ReadFile(cache / "Velmo.HotUpdate.dll"), "baseline image");
    EXPECT_EQ(ReadFile(cache / "AOT" / "A.dll"), "meta A");
}

TEST_F(HotUpdateCodeLoaderTest, RefusedPackagedReadReportsTheRefusalThenTheMissingAssembly) {
    // With a URL as the packaged folder the baseline is read by web request, so the ban on plain
    // HTTP applies to it as well.
    Engine::Application::SetPackagedDataFolder(_server.Url("/package"));
    Engine::WebRequest::SetAllowInsecureHttp(false);
    const Outcome o = Baseline();
    EXPECT_FALSE(o.ok);
    const std::string url = _server.Url("/package/HotUpdateBaseline/android/Velmo.HotUpdate.dll");
    // The refusal gives the cause and the second line the consequence. Both name the full URL.
    ASSERT_EQ(o.statuses.size(), 2u);
    EXPECT_THAT(o.statuses[0], StartsWith("不允许明文 HTTP。"));
    EXPECT_THAT(o.statuses[0], HasSubstr("url=" + url));
    EXPECT_EQ(o.statuses[1], "无法读取基准 DLL: " + url);
    // The text reader stays silent about the same refusal.
    EXPECT_EQ(BaselineHash(), "");
}

TEST_F(HotUpdateCodeLoaderTest, BaselineIsReadThroughWebRequestsFromAPackagedUrl) {
    _server.ServeBytes("/package/HotUpdateBaseline/android/archive.json", R"({"dllSha256":"feed"})");
    // The trailing slash is deliberate: the requested path must not contain a doubled one.
    Engine::Application::SetPackagedDataFolder(_server.Url("/package/"));
    EXPECT_EQ(BaselineHash(), "feed");
    EXPECT_THAT(RequestedPaths(), ElementsAre("/package/HotUpdateBaseline/android/archive.json"));
}

TEST_F(HotUpdateCodeLoaderTest, EditorAssemblyIsNeverUsed) {
    HotUpdateRuntimeConfig config;
    bool reported = false;
    // The call answers false without using the status callback, even when given a complete config.
    EXPECT_FALSE(HotUpdateCodeLoader::TryUseEditorAssembly(&config, [&](std::string) { reported = true; }));
    EXPECT_FALSE(reported);
}

TEST_F(HotUpdateCodeLoaderTest, VerifiedDownloadLoadsOnceAndEveryLaterLoadSucceedsAtOnce) {
    const std::string dll = SampleModule();
    ServeRelease(dll, {{"A.dll", Metadata()}, {"B.dll", Metadata()}});
    // A precondition: with the module already loaded the download would succeed at once and test
    // nothing.
    ASSERT_FALSE(HotUpdateCodeLoader::IsHotUpdateAssemblyLoaded(EntryType));

    // Upper-case digits with a trailing blank match the lower-case digest.
    std::string hash = Engine::Crypto::Sha256Hex(dll);
    // The inner cast is needed because toupper is undefined for negative values, which a plain
    // char may hold.
    for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Outcome o = Download(Manifest(hash + " ", {"A.dll", "B.dll"}));
    ASSERT_TRUE(o.ok);
    // All files are fetched before the first one is used, and the metadata is handed over before
    // the assembly is loaded.
    EXPECT_THAT(o.statuses, ElementsAre("下载 A.dll", "下载 B.dll", "下载 Velmo.HotUpdate.dll", "AOT meta A.dll",
                                        "AOT meta B.dll", "热更程序集已加载"));
    EXPECT_TRUE(HotUpdateCodeLoader::IsHotUpdateAssemblyLoaded(EntryType));
    EXPECT_TRUE(Engine::CodeRuntime::HasAotMetadata("Engine.Networking"));
    EXPECT_EQ(ReadFile(CacheFolder() / "Velmo.HotUpdate.dll"), dll);
    // The digests recorded with the download let a later start trust the cached metadata.
    EXPECT_TRUE(Internal::AotFilesMatchRecord(CacheFolder().string(), {"A.dll", "B.dll"}));

    // Progress rises through 1/3 and 2/3 to 1, never falling back.
    ASSERT_FALSE(o.progress.empty());
    for (std::size_t i = 1; i < o.progress.size(); ++i) EXPECT_GE(o.progress[i], o.progress[i - 1]);
    EXPECT_THAT(o.progress, ::testing::Contains(::testing::FloatEq(1.0f / 3.0f)));
    EXPECT_THAT(o.progress, ::testing::Contains(::testing::FloatEq(2.0f / 3.0f)));
    EXPECT_FLOAT_EQ(o.progress.back(), 1.0f);

    // Once loaded, nothing touches the network or the files again.
    fs::remove_all(HotUpdateCodeLoader::CacheRoot());
    const std::size_t requests = _server.RequestCount();
    // An empty hash would normally be refused with a status. Success without any shows that the
    // loaded state is looked at before the manifest is.
    const Outcome again = Download(Manifest(""));
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.statuses.empty());
    EXPECT_THAT(again.progress, ElementsAre(1.0f));
    // Even a missing manifest succeeds now, for the same reason.
    EXPECT_TRUE(Cached(std::nullopt).ok);
    const Outcome baseline = Baseline();
    EXPECT_TRUE(baseline.ok);
    EXPECT_TRUE(baseline.statuses.empty());
    EXPECT_EQ(_server.RequestCount(), requests);
    EXPECT_FALSE(fs::exists(HotUpdateCodeLoader::CacheRoot()));
}

// With no metadata listed there is a single step, so the assembly's own progress spans the whole
// range from 0 to 1.
TEST_F(HotUpdateCodeLoaderTest, WithoutMetadataTheAssemblyDownloadIsTheWholeProgress) {
    const std::string dll = SampleModule();
    ServeRelease(dll);
    const Outcome o = Download(Manifest(Engine::Crypto::Sha256Hex(dll)));
    ASSERT_TRUE(o.ok);
    EXPECT_THAT(o.statuses, ElementsAre("下载 Velmo.HotUpdate.dll", "热更程序集已加载"));
    for (float p : o.progress) {
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
    }
    EXPECT_FLOAT_EQ(o.progress.back(), 1.0f);
    EXPECT_FALSE(Engine::CodeRuntime::HasAotMetadata("Engine.Networking"));
}

TEST_F(HotUpdateCodeLoaderTest, DigestRecordThatCannotBeWrittenStillLoadsTheVerifiedDownload) {
    const std::string dll = SampleModule();
    ServeRelease(dll, {{"A.dll", Metadata()}});
    // A folder in the place of the record file makes only that write fail.
    fs::create_directories(CacheFolder() / "aot-digests.json");
    const Outcome o = Download(Manifest(Engine::Crypto::Sha256Hex(dll), {"A.dll"}));
    EXPECT_TRUE(o.ok);
    // Two downloads, the write failure, the metadata and the final success. The failure stands at
    // index 2 because the digests are recorded after the downloads and before the load.
    ASSERT_EQ(o.statuses.size(), 5u);
    EXPECT_THAT(o.statuses[2], StartsWith("写文件失败: "));
    EXPECT_THAT(o.statuses, ::testing::Contains("热更程序集已加载"));
    // The next start finds no record and downloads again.
    EXPECT_FALSE(Internal::AotFilesMatchRecord(CacheFolder().string(), {"A.dll"}));
}

TEST_F(HotUpdateCodeLoaderTest, CompleteVerifiedCacheLoadsWithoutTheNetwork) {
    const std::string dll = SampleModule();
    // Writes the digest record too, without which the cache would count as incomplete.
    CacheRelease(dll, {{"A.dll", Metadata()}});
    const Outcome o = Cached(Manifest(Engine::Crypto::Sha256Hex(dll), {"A.dll"}));
    EXPECT_TRUE(o.ok);
    EXPECT_THAT(o.statuses, ElementsAre("使用已下载的远端代码", "AOT meta A.dll", "热更程序集已加载"));
    EXPECT_TRUE(HotUpdateCodeLoader::IsHotUpdateAssemblyLoaded(EntryType));
    EXPECT_EQ(_server.RequestCount(), 0u);
}

TEST_F(HotUpdateCodeLoaderTest, DamagedCachedMetadataIsIncompleteSoTheBaselineStillLoads) {
    const std::string dll = SampleModule();
    CacheRelease(dll, {{"A.dll", Metadata()}});
    // The file keeps its name but no longer matches its recorded digest.
    WriteFile(CacheFolder() / "AOT" / "A.dll", Metadata(/*complete=*/false));  // cut short after the download
    const Outcome cached = Cached(Manifest(Engine::Crypto::Sha256Hex(dll), {"A.dll"}));
    EXPECT_FALSE(cached.ok);
    EXPECT_TRUE(cached.statuses.empty());
    // The damage is noticed by the digest check and not by the runtime, so no error is logged and
    // the load attempt stays free for the baseline.
    EXPECT_EQ(_log.Count(LogType::Error), 0u);

    WriteFile(PackagedBaseline() / "Velmo.HotUpdate.dll", dll);
    const Outcome baseline = Baseline();
    EXPECT_TRUE(baseline.ok);
    EXPECT_THAT(baseline.statuses, ElementsAre("热更程序集已加载"));
    EXPECT_TRUE(HotUpdateCodeLoader::IsHotUpdateAssemblyLoaded(EntryType));
}

TEST_F(HotUpdateCodeLoaderTest, DownloadRefusedAtTheHashLeavesTheAttemptForTheBaseline) {
    const std::string dll = SampleModule();
    // The extra bytes change the digest while the module in front of them is intact, so it is the
    // hash check that refuses here.
    ServeRelease(dll + "appended");
    EXPECT_FALSE(Download(Manifest(Engine::Crypto::Sha256Hex(dll))).ok);
    EXPECT_FALSE(HotUpdateCodeLoader::IsHotUpdateAssemblyLoaded(EntryType));

    // A package without "aot-list.txt" loads its assembly alone.
    WriteFile(PackagedBaseline() / "Velmo.HotUpdate.dll", dll);
    const Outcome o = Baseline();
    EXPECT_TRUE(o.ok);
    EXPECT_THAT(o.statuses, ElementsAre("热更程序集已加载"));
    EXPECT_TRUE(HotUpdateCodeLoader::IsHotUpdateAssemblyLoaded(EntryType));
}

TEST_F(HotUpdateCodeLoaderTest, BaselineCopiesItsListedMetadataIntoTheCacheAndLoads) {
    const std::string dll = SampleModule();
    WriteFile(PackagedBaseline() / "Velmo.HotUpdate.dll", dll);
    // The literal is split because a hex escape takes in every hex digit after it, and the 'A' of
    // "A.dll" is one. The list tests a byte order mark, an empty line and surrounding blanks, and
    // comes out as A.dll twice.
    WriteFile(PackagedBaseline() / "aot-list.txt", "\xEF\xBB\xBF" "A.dll\r\n\r\n  A.dll \n");
    WriteFile(PackagedBaseline() / "AOT" / "A.dll", Metadata());
    const fs::path cache = fs::path(HotUpdateCodeLoader::CacheRoot()) / "baseline" / "android";
    // An older copy must be overwritten. If it were kept, the runtime would be given this text in
    // place of real metadata.
    WriteFile(cache / "AOT" / "A.dll", "stale copy");

    const Outcome o = Baseline();
    EXPECT_TRUE(o.ok);
    // A name listed twice is handed over twice.
    EXPECT_THAT(o.statuses, ElementsAre("AOT meta A.dll", "AOT meta A.dll", "热更程序集已加载"));
    EXPECT_EQ(ReadFile(cache / "Velmo.HotUpdate.dll"), dll);
    EXPECT_EQ(ReadFile(cache / "AOT" / "A.dll"), Metadata());
}

TEST_F(HotUpdateCodeLoaderTest, RefusedImageIsReportedAndUsesUpTheAttempt) {
    // Not empty, so it passes the read check and gets as far as the runtime, which refuses it.
    WriteFile(PackagedBaseline() / "Velmo.HotUpdate.dll", "not a module image");
    const Outcome first = Baseline();
    EXPECT_FALSE(first.ok);
    ASSERT_EQ(first.statuses.size(), 1u);
    EXPECT_THAT(first.statuses[0], StartsWith("加载程序集失败: "));
    EXPECT_GT(first.statuses[0].size(), std::string("加载程序集失败: ").size());
    EXPECT_EQ(_log.Count(LogType::Error), 1u);

    // The image is valid this time, so the second failure can come only from the attempt already
    // being spent.
    WriteFile(PackagedBaseline() / "Velmo.HotUpdate.dll", SampleModule());
    const Outcome second = Baseline();
    EXPECT_FALSE(second.ok);
    EXPECT_THAT(second.statuses, ElementsAre("热更程序集已尝试加载过，不能二次加载"));
}

TEST_F(HotUpdateCodeLoaderTest, EntryIsFoundByFullNameAndInvokedOnce) {
    HotUpdateRuntimeConfig config;
    // A null config and an empty type name both mean there is nothing to start, so both return
    // without logging.
    HotUpdateCodeLoader::InvokeEntry(nullptr);
    HotUpdateRuntimeConfig noType;
    noType.hotUpdateEntryType = "";
    HotUpdateCodeLoader::InvokeEntry(noType);
    EXPECT_TRUE(_log.Lines().empty());

    // Before the module loads the type is nowhere: a warning, and a normal return.
    EXPECT_FALSE(HotUpdateCodeLoader::IsHotUpdateAssemblyLoaded(""));
    HotUpdateCodeLoader::InvokeEntry(config);
    EXPECT_THAT(_log.Messages(LogType::Warning),
                ElementsAre("[HotUpdateCodeLoader] 未找到入口类型 Velmo.HotUpdate.HotUpdateEntry"));

    WriteFile(PackagedBaseline() / "Velmo.HotUpdate.dll", SampleModule());
    ASSERT_TRUE(Baseline().ok);
    // The lookup respects letter case and needs the namespace, so neither variant finds the type
    // that is now loaded.
    EXPECT_FALSE(HotUpdateCodeLoader::IsHotUpdateAssemblyLoaded("velmo.hotupdate.hotupdateentry"));
    EXPECT_FALSE(HotUpdateCodeLoader::IsHotUpdateAssemblyLoaded("HotUpdateEntry"));

    HotUpdateRuntimeConfig wrongMethod;
    // The method name respects letter case too. A missing method is logged as an error, whereas a
    // missing type gives only a warning, and neither throws.
    wrongMethod.hotUpdateEntryMethod = "start";
    HotUpdateCodeLoader::InvokeEntry(wrongMethod);
    EXPECT_THAT(_log.Messages(LogType::Error), ElementsAre("[HotUpdateCodeLoader] 未找到入口方法 start"));
    // Checked before the correct call, so that the line found afterwards must come from that call.
    EXPECT_FALSE(_log.Contains("[HotUpdateEntry] Start"));

    HotUpdateCodeLoader::InvokeEntry(config);
    EXPECT_TRUE(_log.Contains("[HotUpdateEntry] Start", LogType::Log));
}

TEST_F(HotUpdateCodeLoaderTest, EntryMethodThatNeedsArgumentsFailsToTheCaller) {
    HotUpdateRuntimeConfig config;
    // An engine type, found without loading the sample module. InvokeEntry passes no arguments, so
    // a method that needs some cannot be bound.
    config.hotUpdateEntryType = "Engine.NetworkManager";
    config.hotUpdateEntryMethod = "UsePackedHashTable";
    EXPECT_THROW(HotUpdateCodeLoader::InvokeEntry(config), Engine::TargetParameterCountException);
}

TEST_F(HotUpdateCodeLoaderTest, AmbiguousOrFailingEntryMethodFailsToTheCaller) {
    HotUpdateRuntimeConfig config;
    config.hotUpdateEntryType = "LoaderEntrySample.Entry";
    config.hotUpdateEntryMethod = "Pick";
    EXPECT_THROW(HotUpdateCodeLoader::InvokeEntry(config), Engine::AmbiguousMatchException);
    config.hotUpdateEntryMethod = "Refuse";
    EXPECT_THROW(HotUpdateCodeLoader::InvokeEntry(config), Engine::InvalidOperationException);
    // These failures travel as exceptions alone. Logging them as well would report each one twice
    // to a caller that handles it.
    EXPECT_TRUE(_log.Lines().empty());
}

}  // namespace
}  // namespace Velmo::AOT
