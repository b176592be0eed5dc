/*
 * Exercises a static cache of the client configuration text, filled from a file in the packaged
 * data folder or, when that folder is a URL, by a fetch. EnsureLoaded is the routine that can do
 * both; TryGetJson returns the held text or reads a local file at once, but sends no request.
 * Invalidate drops the text and its source, and is needed before a changed file is seen. The later
 * tests put a loopback server behind the folder to check failures, retries and that overlapping
 * routines share one load.
 */
#include "Scripts/AOT/Boot/ServerConfigCache.h"

#include "Scripts/AOT/Boot/Internal/ServerConfigCacheRules.h"
#include "tests/Scripts/AOT/Boot/PackagedDataFixture.h"
#include "tests/Support/LoopbackServer.h"

#include <atomic>
#include <filesystem>

namespace Velmo::AOT {
namespace {

using Engine::LogType;
using Testing::PackagedDataFixture;

class ServerConfigCacheTest : public PackagedDataFixture {};

TEST_F(ServerConfigCacheTest, LocalFileIsAcceptedWithOneBomRemovedAndNoFurtherCheck) {
    struct Case {
        const char* bytes;
        const char* json;
        bool loaded;
    };
    // One byte order mark is taken off and the rest stays as written: the row with two marks keeps
    // the second. An empty file counts as not loaded.
    const Case cases[] = {
        {"\xEF\xBB\xBF{\"lanApiHost\":\"h\"}", "{\"lanApiHost\":\"h\"}", true},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}", true},
        // White space alone is accepted from the file, unlike from the URL.
        {"  \n ", "  \n ", true},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Without the reset, the text loaded for the previous row would stay and the new file
        // would not be read.
        ServerConfigCache::Invalidate();
        const std::string path = WritePackaged(ServerConfigCache::StreamingClientConfigRelative, c.bytes);
        ASSERT_TRUE(RunToEnd(ServerConfigCache::EnsureLoaded()));
        EXPECT_EQ(ServerConfigCache::IsLoaded(), c.loaded);
        // The old value shows that TryGetJson overwrites its output even when it returns false, as
        // in the empty-file row.
        std::string json = "stale";
        EXPECT_EQ(ServerConfigCache::TryGetJson(json), c.loaded);
        EXPECT_EQ(json, c.json);
        // The source names the file that was read even when it was empty and nothing counts as
        // loaded.
        EXPECT_EQ(ServerConfigCache::Source(), path);
    }
    // A local packaged folder never leads to a fetch or a warning.
    EXPECT_EQ(_log.Count(LogType::Warning), 0u);
    EXPECT_FALSE(_log.Contains("PackagedData"));
}

TEST_F(ServerConfigCacheTest, TryGetJsonLoadsTheLocalFileOnItsOwnAndRereadsAfterInvalidate) {
    std::string json;
    // With no file yet the call fails and leaves no source, and this failure is not remembered:
    // the same call succeeds once the file exists.
    EXPECT_FALSE(ServerConfigCache::TryGetJson(json));
    EXPECT_EQ(json, "");
    EXPECT_EQ(ServerConfigCache::Source(), "");

    WritePackaged(ServerConfigCache::StreamingClientConfigRelative, "{\"a\":1}");
    // No routine has run here, so the text can only come from a direct read inside TryGetJson.
    EXPECT_TRUE(ServerConfigCache::TryGetJson(json));
    EXPECT_EQ(json, "{\"a\":1}");

    // Loaded text stays until Invalidate, even when the file changes.
    WritePackaged(ServerConfigCache::StreamingClientConfigRelative, "{\"a\":2}");
    EXPECT_TRUE(ServerConfigCache::TryGetJson(json));
    EXPECT_EQ(json, "{\"a\":1}");
    ServerConfigCache::Invalidate();
    EXPECT_FALSE(ServerConfigCache::IsLoaded());
    EXPECT_EQ(ServerConfigCache::Source(), "");
    EXPECT_TRUE(ServerConfigCache::TryGetJson(json));
    EXPECT_EQ(json, "{\"a\":2}");
}

TEST_F(ServerConfigCacheTest, UnreadableLocalFileIsWarnedAndLeavesNothingLoaded) {
    const std::string path = PackagedPath() + "/client.config.json";
    // A directory with the file's name is there but cannot be read as a file, which forces the
    // read error.
    std::filesystem::create_directory(path);
    ASSERT_TRUE(RunToEnd(ServerConfigCache::EnsureLoaded()));
    EXPECT_FALSE(ServerConfigCache::IsLoaded());
    const auto warnings = _log.Messages(LogType::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    // Only the start is compared, because the text after the arrow is the system's own error
    // message.
    EXPECT_EQ(warnings[0].rfind("[ServerConfig] 读文件失败: " + path + " → ", 0), 0u) << warnings[0];
}

TEST_F(ServerConfigCacheTest, BlankPackagedFolderGivesNoUrlWarning) {
    Engine::Application::SetPackagedDataFolder("  ");
    // A folder of blanks gives neither a file nor a URL, so the routine ends with a warning
    // instead of a request.
    ASSERT_TRUE(RunToEnd(ServerConfigCache::EnsureLoaded()));
    EXPECT_FALSE(ServerConfigCache::IsLoaded());
    EXPECT_TRUE(_log.Contains("[ServerConfig] 无法拼 PackagedData URL，且本地文件未找到", LogType::Warning));
}

// An archive folder ("jar:", any case) counts as a URL: the fetch goes out and its failure is reported.
TEST_F(ServerConfigCacheTest, ArchiveFolderIsFetchedAsAUrl) {
    // Upper case on purpose, to show that the scheme test ignores case. The folder is otherwise
    // used as it stands, so the logged URL keeps the capitals.
    const std::string folder = "JAR:file://" + PackagedPath() + "/app.apk!/assets";
    Engine::Application::SetPackagedDataFolder(folder);
    ASSERT_TRUE(RunToEnd(ServerConfigCache::EnsureLoaded()));
    const std::string url = folder + "/client.config.json";
    EXPECT_TRUE(_log.Contains("[ServerConfig] File 不可用，拉取 PackagedData: " + url, LogType::Log));
    const auto warnings = _log.Messages(LogType::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("[ServerConfig] PackagedData 拉取失败: ", 0), 0u) << warnings[0];
    EXPECT_FALSE(ServerConfigCache::IsLoaded());
}

TEST(ServerConfigCacheRules, LooksLikeJsonObject) {
    struct Case {
        const char* text;
        bool expected;
    };
    // Blanks may stand before and after one byte order mark, then the next character must be an
    // opening brace. Nothing beyond it is checked, so a lone brace passes, while a second mark or
    // an array fails.
    const Case cases[] = {
        {"{}", true},          {" \t\n{\"a\":1}", true}, {"\xEF\xBB\xBF  {", true}, {"  \xEF\xBB\xBF\n{", true},
        {"[1]", false},        {"", false},              {"   ", false},           {"\xEF\xBB\xBF\xEF\xBB\xBF{", false},
        {"x{", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Internal::LooksLikeJsonObject(c.text), c.expected);
    }
}

// The packaged folder reachable only as a URL, as inside the Android package archive.
class ServerConfigCacheUrlTest : public PackagedDataFixture {
protected:
    void SetUp() override {
        // The base sets the temporary folder, so it has to run first or it would overwrite the
        // server URL.
        PackagedDataFixture::SetUp();
        // The extra slashes test the joining: "/pkg//" plus the file name must be requested as
        // "/pkg/client.config.json".
        Engine::Application::SetPackagedDataFolder(_server.BaseUrl() + "/pkg//");
    }
    std::string ConfigUrl() const { return _server.Url("/pkg/client.config.json"); }

    Engine::Testing::LoopbackServer _server;
};

TEST_F(ServerConfigCacheUrlTest, FetchedObjectIsAcceptedWithTheBomRemoved) {
    _server.Respond("GET", "/pkg/client.config.json", 200, "\xEF\xBB\xBF \n {\"lanApiHost\":\"h\"}");
    ASSERT_TRUE(RunToEnd(ServerConfigCache::EnsureLoaded()));

    std::string json;
    EXPECT_TRUE(ServerConfigCache::TryGetJson(json));
    // Only the mark is removed. The blanks before the brace pass the object check and stay in the
    // text.
    EXPECT_EQ(json, " \n {\"lanApiHost\":\"h\"}");
    EXPECT_EQ(ServerConfigCache::Source(), ConfigUrl());
    EXPECT_TRUE(_log.Contains("[ServerConfig] File 不可用，拉取 PackagedData: " + ConfigUrl(), LogType::Log));
    EXPECT_TRUE(_log.Contains("[ServerConfig] 已从 PackagedData URL 加载", LogType::Log));
    EXPECT_EQ(_log.Count(LogType::Warning), 0u);
    // TryGetJson answered from the held text, so the single request is the routine's.
    ASSERT_EQ(_server.RequestCount(), 1u);
}

TEST_F(ServerConfigCacheUrlTest, RefusedFetchIsWarnedWithItsReasonAndRetriedLater) {
    struct Case {
        int status;
        const char* body;
        const char* reason;  // nullptr: the platform's error text or "HTTP <status>"
    };
    // A 200 answer that is blank or not an object is reported as "empty". A failed status gives
    // its body as the reason, and if the body is empty too, some other text must stand in.
    const Case cases[] = {
        {200, "  \n", "empty"},
        {200, "[1,2]", "empty"},
        {500, "backend down", "backend down"},
        {404, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Cleared so that the count below covers this row alone. The cache itself needs no reset,
        // since a failed load leaves nothing behind.
        _log.Clear();
        _server.Respond("GET", "/pkg/client.config.json", c.status, c.body);
        ASSERT_TRUE(RunToEnd(ServerConfigCache::EnsureLoaded()));
        EXPECT_FALSE(ServerConfigCache::IsLoaded());
        std::string json;
        EXPECT_FALSE(ServerConfigCache::TryGetJson(json));

        const auto warnings = _log.Messages(LogType::Warning);
        // Counted after TryGetJson, so this also shows that the failed read adds no warning of its
        // own.
        ASSERT_EQ(warnings.size(), 1u);
        const std::string prefix = "[ServerConfig] PackagedData 拉取失败: ";
        const std::string suffix = " url=" + ConfigUrl();
        ASSERT_EQ(warnings[0].rfind(prefix, 0), 0u) << warnings[0];
        // Guards the subtractions below, which are unsigned and would wrap round on a shorter
        // message.
        ASSERT_GE(warnings[0].size(), prefix.size() + suffix.size());
        ASSERT_EQ(warnings[0].substr(warnings[0].size() - suffix.size()), suffix) << warnings[0];
        // What is left between prefix and URL: for the 500 row this cuts out "backend down".
        const std::string reason =
            warnings[0].substr(prefix.size(), warnings[0].size() - prefix.size() - suffix.size());
        if (c.reason)
            EXPECT_EQ(reason, c.reason);
        else
            EXPECT_FALSE(reason.empty());
    }
    // Every failed load left the cache empty, so every call fetched again.
    EXPECT_EQ(_server.RequestCount(), std::size(cases));
}

TEST_F(ServerConfigCacheUrlTest, SecondRoutineWaitsForTheFirstAndLoadsNothing) {
    // The failing status matters as much as the good one: a waiting routine must not start its own
    // fetch after the first has failed.
    for (const int status : {200, 500}) {
        SCOPED_TRACE(status);
        ServerConfigCache::Invalidate();
        _server.ClearRequests();
        _server.Get("/pkg/client.config.json", [status](const auto&, Engine::Testing::LoopbackResponse& r) {
            r.status = status;
            r.body = "{\"a\":1}";
            // The delay keeps the first load under way while the second routine starts and waits.
            r.delayMilliseconds = 100;
        });
        auto first = std::make_shared<bool>(false);
        auto second = std::make_shared<bool>(false);
        bool secondEndedBeforeFirst = false;
        Start(ServerConfigCache::EnsureLoaded(), first);
        Start(ServerConfigCache::EnsureLoaded(), second);
        EXPECT_FALSE(*second);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A loop of its own instead of RunUntil, because the order of the two flags has to be
        // looked at after each frame. Both ending in the same frame is allowed.
        while (!(*first && *second) && std::chrono::steady_clock::now() < deadline) {
            Engine::Application::RunFrame();
            if (*second && !*first) secondEndedBeforeFirst = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(*first && *second);
        EXPECT_FALSE(secondEndedBeforeFirst);
        EXPECT_EQ(_server.RequestCount(), 1u);
        EXPECT_EQ(ServerConfigCache::IsLoaded(), status == 200);
    }
}

// A load that Invalidate overtook still ends normally, but ending must not clear the mark of the
// load started after the reset, or a third routine would load beside that one.
TEST_F(ServerConfigCacheUrlTest, LoadOvertakenByInvalidateKeepsTheNewerLoadSingleFlight) {
    // Shared ownership lets the handler's copies outlive the test body if an assertion leaves it
    // early. They are atomic because the handler waits on them while the test goes on running
    // frames.
    auto served = std::make_shared<std::atomic<int>>(0);
    auto releaseFirst = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto hold = [](const std::atomic<bool>& flag) {
        // Bounded to about ten seconds, so a flag that is never set cannot block the handler for
        // good.
        for (int i = 0; i < 10000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    _server.Get("/pkg/client.config.json", [served, releaseFirst, release, hold](const auto&,
                                                                                 Engine::Testing::LoopbackResponse& r) {
        r.body = "{}";
        // The overtaken load fails, so nothing is loaded when it ends. Each answer is held until
        // the test lets it go, so no answer can overtake the test's steps.
        if (served->fetch_add(1) == 0) {
            hold(*releaseFirst);
            r.status = 500;
            return;
        }
        hold(*release);
    });
    auto first = std::make_shared<bool>(false);
    Start(ServerConfigCache::EnsureLoaded(), first);
    // The request goes out when the frame loop polls it.
    for (int i = 0; i < 5000 && _server.RequestCount() == 0; ++i) {
        Engine::Application::RunFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The first request must be out and unanswered before Invalidate, otherwise no load would be
    // overtaken.
    ASSERT_EQ(_server.RequestCount(), 1u);
    ASSERT_FALSE(*first);
    ServerConfigCache::Invalidate();
    auto second = std::make_shared<bool>(false);
    // The reset frees this routine to begin a load of its own instead of waiting for the overtaken
    // one.
    Start(ServerConfigCache::EnsureLoaded(), second);
    *releaseFirst = true;
    ASSERT_TRUE(RunUntil({first}));
    // The second answer is still held, so its load is under way at the moment the first one ends.
    ASSERT_FALSE(*second);
    EXPECT_FALSE(ServerConfigCache::IsLoaded());

    auto third = std::make_shared<bool>(false);
    Start(ServerConfigCache::EnsureLoaded(), third);
    // Gives the third routine frames in which a wrongly started request would go out before the
    // second answer is released.
    Engine::Application::RunFrames(3);
    *release = true;
    ASSERT_TRUE(RunUntil({second, third}));
    // One request for the overtaken load and one for the second routine; the third only waited. A
    // cleared mark would make this 3.
    EXPECT_EQ(_server.RequestCount(), 2u);
    EXPECT_TRUE(ServerConfigCache::IsLoaded());
}

TEST_F(ServerConfigCacheUrlTest, LoadedTextEndsLaterRoutinesAtOnce) {
    _server.Respond("GET", "/pkg/client.config.json", 200, "{}");
    ASSERT_TRUE(RunToEnd(ServerConfigCache::EnsureLoaded()));
    auto done = std::make_shared<bool>(false);
    Start(ServerConfigCache::EnsureLoaded(), done);
    // No frame has run since Start, so the routine ended inside the call without waiting.
    EXPECT_TRUE(*done);
    EXPECT_EQ(_server.RequestCount(), 1u);
}

}  // namespace
}  // namespace Velmo::AOT
