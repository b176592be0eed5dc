/*
 * Checks how a build channel id is validated against a catalog and how it is loaded from a
 * one-line text file, either on disk or over HTTP. Most tests register a catalog, provide the
 * file, run the EnsureLoaded routine to its end, then compare the current channel and the log
 * lines. The loaded channel is static state that stays until Invalidate, so loops over several
 * files must call it between rows. The set of valid ids cannot be reset that way, so tests that
 * use different catalogs need separate processes.
 */
#include "Scripts/AOT/Boot/ClientChannel.h"

#include "Engine/Resources/TextResource.h"
#include "Scripts/AOT/Boot/Internal/ClientChannelRules.h"
#include "tests/Scripts/AOT/Boot/PackagedDataFixture.h"
#include "tests/Support/LoopbackServer.h"

#include <filesystem>

namespace Velmo::AOT {
namespace {

using Engine::LogType;
using Testing::PackagedDataFixture;

// Only "official" and "beta" can ever match. " padded " is stored with its spaces, and the empty
// id, the number and the entry without an id must be passed over without spoiling the good ones.
constexpr const char* TestCatalog = R"({"channels":[{"id":"official"},{"id":"beta"},{"id":" padded "},{"id":""},{"id":5},{}]})";

class ClientChannelTest : public PackagedDataFixture {
protected:
    // The catalog has to be registered before the test body makes its first lookup, because that
    // lookup fixes the set of ids for the rest of the process.
    void SetUp() override {
        PackagedDataFixture::SetUp();
        Engine::TextResource::Register("ChannelCatalog", TestCatalog);
    }
};

// No fixture is used, so the test catalog is not registered and the lookup reads the catalog built
// into the program.
TEST(ClientChannelCatalog, BuiltInCatalogNamesOfficial) {
    Engine::Testing::LogCapture log;
    EXPECT_TRUE(ClientChannel::IsValid("official"));
    EXPECT_EQ(log.Count(LogType::Error), 0u);
}

TEST_F(ClientChannelTest, ValidityIsExactAfterTrimmingTheCandidateOnly) {
    struct Case {
        const char* raw;
        const char* normalized;
    };
    // Candidates are trimmed but catalog ids are not: " padded " becomes "padded", which differs
    // from the stored id, so both spellings fail. Case matters, and "5" does not match the numeric
    // id 5.
    const Case cases[] = {
        {"official", "official"}, {"  beta\t", "beta"}, {"Beta", ""},   {"OFFICIAL", ""},
        {"padded", ""},           {" padded ", ""},     {"", ""},       {"   ", ""},
        {"5", ""},                {"unknown", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(ClientChannel::NormalizeOrEmpty(c.raw), c.normalized);
        // An empty expected result means the candidate is invalid, so each row also proves that
        // the two functions agree.
        EXPECT_EQ(ClientChannel::IsValid(c.raw), *c.normalized != '\0');
    }
    EXPECT_EQ(_log.Count(LogType::Error), 0u);
}

// One catalog per test case: the set of valid ids is built once per process.
class ClientChannelUnusableCatalog : public ::testing::TestWithParam<const char*> {};

TEST_P(ClientChannelUnusableCatalog, IsReportedOnceAndNeverRetried) {
    // The null parameter stands for a catalog that is absent altogether; the other rows register
    // one that yields no usable id.
    if (GetParam())
        Engine::TextResource::Register("ChannelCatalog", GetParam());
    else
        Engine::TextResource::Unregister("ChannelCatalog");
    Engine::Testing::LogCapture log;
    EXPECT_FALSE(ClientChannel::IsValid("official"));
    // A good catalog that arrives after the first lookup changes nothing. The single error line
    // below shows that the second call used the stored empty set and did not build it again.
    Engine::TextResource::Register("ChannelCatalog", TestCatalog);
    EXPECT_FALSE(ClientChannel::IsValid("official"));
    EXPECT_EQ(log.Messages(LogType::Error),
              std::vector<std::string>{"[ClientChannel] Resources/ChannelCatalog.json missing or empty"});
}

// The rows are an absent resource, text that does not parse, an empty list, an id that is only
// white space, and an array at the top level. All of them end in the same message.
INSTANTIATE_TEST_SUITE_P(Catalogs, ClientChannelUnusableCatalog,
                         ::testing::Values(static_cast<const char*>(nullptr), "not json", "{\"channels\":[]}",
                                           "{\"channels\":[{\"id\":\"  \"}]}", "[]"));

TEST_F(ClientChannelTest, LocalFileFirstLineGivesTheChannel) {
    struct Case {
        const char* bytes;
        const char* channel;
    };
    // Only the first line counts: "\nofficial" gives "" because the search does not move on to the
    // second line. Repeated byte order marks are all removed. The literals are split before "beta"
    // because b, e and a are hex digits and would otherwise be read as part of the \xBF escape.
    const Case cases[] = {
        {"beta  \r\nofficial\n", "beta"},
        {"\xEF\xBB\xBF official\n", "official"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "beta", "beta"},
        {"Official\n", ""},
        {"\nofficial", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Without this the second row would still see "beta" from the first. Clearing the log lets
        // each row expect exactly one line.
        ClientChannel::Invalidate();
        _log.Clear();
        const std::string path = WritePackaged(ClientChannel::StreamingFileRelative, c.bytes);
        ASSERT_TRUE(RunToEnd(ClientChannel::EnsureLoaded()));
        EXPECT_TRUE(ClientChannel::IsLoaded());
        EXPECT_EQ(ClientChannel::Current(), c.channel);
        // A file that was read but gave no valid channel is still logged with its path, which sets
        // it apart from a file that does not exist, logged as "missing".
        const std::string expectedLine = *c.channel ? "[ClientChannel] channel=" + std::string(c.channel) + " source=" + path
                                                    : "[ClientChannel] empty source=" + path;
        EXPECT_EQ(_log.Messages(LogType::Log), std::vector<std::string>{expectedLine});
    }
}

TEST_F(ClientChannelTest, MissingFileOnDesktopIsAcceptedAsEmptyAndKeptUntilInvalidate) {
    // Asking for the channel does not start a load. Since "" is also a valid loaded result, only
    // IsLoaded tells the two states apart.
    EXPECT_EQ(ClientChannel::Current(), "");
    EXPECT_FALSE(ClientChannel::IsLoaded());
    ASSERT_TRUE(RunToEnd(ClientChannel::EnsureLoaded()));
    EXPECT_TRUE(ClientChannel::IsLoaded());
    EXPECT_EQ(ClientChannel::Current(), "");
    EXPECT_EQ(_log.Messages(LogType::Log), std::vector<std::string>{"[ClientChannel] empty source=missing"});

    // "" counts as loaded: the file written now is not read until Invalidate.
    WritePackaged(ClientChannel::StreamingFileRelative, "official");
    ASSERT_TRUE(RunToEnd(ClientChannel::EnsureLoaded()));
    EXPECT_EQ(ClientChannel::Current(), "");
    ClientChannel::Invalidate();
    EXPECT_FALSE(ClientChannel::IsLoaded());
    ASSERT_TRUE(RunToEnd(ClientChannel::EnsureLoaded()));
    EXPECT_EQ(ClientChannel::Current(), "official");
}

TEST_F(ClientChannelTest, UnreadableFileIsWarnedAndFallsBackToMissing) {
    const std::string path = PackagedPath() + "/build_channel.txt";
    // A directory with the file's name exists but cannot be read as text, which triggers the read
    // error without changing any permissions.
    std::filesystem::create_directory(path);
    ASSERT_TRUE(RunToEnd(ClientChannel::EnsureLoaded()));
    const auto warnings = _log.Messages(LogType::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    // rfind with position 0 tests for a prefix. The text after the arrow is not compared, only
    // printed when the check fails.
    EXPECT_EQ(warnings[0].rfind("[ClientChannel] 读文件失败: " + path + " → ", 0), 0u) << warnings[0];
    EXPECT_EQ(ClientChannel::Current(), "");
    EXPECT_TRUE(_log.Contains("[ClientChannel] empty source=missing", LogType::Log));
}

class ClientChannelUrlTest : public ClientChannelTest {
protected:
    void SetUp() override {
        ClientChannelTest::SetUp();
        // The backslashes must become forward slashes and the trailing one must not be doubled, or
        // the request would miss the path that ChannelUrl returns.
        Engine::Application::SetPackagedDataFolder(_server.BaseUrl() + "\\pkg\\");
    }
    std::string ChannelUrl() const { return _server.Url("/pkg/build_channel.txt"); }

    Engine::Testing::LoopbackServer _server;
};

TEST_F(ClientChannelUrlTest, FetchedFileGivesTheChannelAndAnyFailureGivesEmpty) {
    struct Case {
        int status;
        const char* body;
        const char* channel;
    };
    // The 404 row carries a valid id in its body, so it passes only if the status is checked
    // before the text is used.
    const Case cases[] = {
        {200, "\xEF\xBB\xBF" "beta \r\nx", "beta"},
        {200, "nope\n", ""},
        {200, " \n", ""},
        {404, "official", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ClientChannel::Invalidate();
        _log.Clear();
        _server.Respond("GET", "/pkg/build_channel.txt", c.status, c.body);
        ASSERT_TRUE(RunToEnd(ClientChannel::EnsureLoaded()));
        // A failed request also counts as loaded, so later callers get "" without another fetch.
        EXPECT_TRUE(ClientChannel::IsLoaded());
        EXPECT_EQ(ClientChannel::Current(), c.channel);
        const std::string expectedLine = *c.channel ? "[ClientChannel] channel=" + std::string(c.channel) + " source=" + ChannelUrl()
                                                    : "[ClientChannel] empty source=" + ChannelUrl();
        EXPECT_TRUE(_log.Contains(expectedLine, LogType::Log));
    }
    // Four rows must cost exactly four requests, which rules out a retry after the 404 or after an
    // unknown id.
    EXPECT_EQ(_server.RequestCount(), std::size(cases));
}

TEST_F(ClientChannelUrlTest, SecondRoutineWaitsForTheFirstAndLoadsNothing) {
    _server.Get("/pkg/build_channel.txt", [](const auto&, Engine::Testing::LoopbackResponse& r) {
        r.body = "official";
        // The delay keeps the first request open while the second routine starts, so the two
        // really overlap.
        r.delayMilliseconds = 100;
    });
    auto first = std::make_shared<bool>(false);
    auto second = std::make_shared<bool>(false);
    Start(ClientChannel::EnsureLoaded(), first);
    Start(ClientChannel::EnsureLoaded(), second);
    ASSERT_TRUE(RunUntil({first, second}));
    // One request and one log line show that the second routine waited for the first result
    // instead of fetching its own.
    EXPECT_EQ(_server.RequestCount(), 1u);
    EXPECT_EQ(ClientChannel::Current(), "official");
    EXPECT_EQ(_log.Messages(LogType::Log).size(), 1u);
}

}  // namespace
}  // namespace Velmo::AOT
