/*
 * Tests how a server origin is built from its parts and then found in the packaged
 * client.config.json. The string rules come first and need no fixture; the later cases write the
 * file and read it back through HotUpdateServerEndpoint and LanApiSettings, which share it but
 * fill in different default ports. LanApiSettings keeps the base it has decided, so the loops that
 * rewrite the file reset it before each read. The last cases cover the active CDN base and the
 * rewriting of old URLs onto it or onto the API base.
 */
#include "Scripts/AOT/Boot/HotUpdateServerEndpoint.h"

#include "Engine/Prefs/PreferenceStore.h"
#include "Scripts/AOT/Boot/Internal/HttpUrl.h"
#include "Scripts/AOT/Boot/LanApiSettings.h"
#include "Scripts/AOT/Boot/ServerConfigCache.h"
#include "tests/Scripts/AOT/Boot/PackagedDataFixture.h"
#include "tests/Support/LoopbackServer.h"

#include <filesystem>

namespace Velmo::AOT {
namespace {

using Engine::LogType;
using Testing::PackagedDataFixture;
using E = HotUpdateServerEndpoint;

TEST(HotUpdateServerEndpointRules, TrimSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {" \t ", ""}, {"http://h//", "http://h"}, {" http://h/ ", "http://h"}, {"/", ""}, {"a/b", "a/b"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(E::TrimSlash(in), out);
        EXPECT_EQ(LanApiSettings::TrimSlash(in), out);
    }
}

TEST(HotUpdateServerEndpointRules, SchemeAndPortRules) {
    // Blank means http, but an unknown scheme such as "ftp" becomes https. Case and outer
    // whitespace do not count.
    const std::pair<const char*, const char*> schemes[] = {
        {"", "http"}, {"  ", "http"}, {" HTTP ", "http"}, {"https", "https"}, {"ftp", "https"}, {"Https", "https"},
    };
    for (const auto& [in, out] : schemes) {
        SCOPED_TRACE(in);
        EXPECT_EQ(E::NormalizeScheme(in), out);
    }
    struct PortCase {
        const char* scheme;
        int port;
        bool omit;
    };
    // A port is omitted when it is the default of the normalized scheme or is not positive. "ftp"
    // counts as https here, so 443 is dropped for it, and the blank scheme counts as http, so 80
    // is dropped.
    const PortCase ports[] = {
        {"http", 80, true},  {"http", 443, false}, {"https", 443, true}, {"https", 80, false},
        {"ftp", 443, true},  {"", 80, true},       {"http", 0, true},    {"https", -5, true},
        {"http", 8080, false},
    };
    for (const PortCase& c : ports) {
        SCOPED_TRACE(std::string(c.scheme) + ":" + std::to_string(c.port));
        EXPECT_EQ(E::ShouldOmitPort(c.scheme, c.port), c.omit);
    }
}

TEST(HotUpdateServerEndpointRules, OriginAuthorityAndPath) {
    EXPECT_EQ(E::BuildOrigin("HTTPS", " h ", 443), "https://h");
    EXPECT_EQ(E::BuildOrigin("", "h", 15401), "http://h:15401");
    // "ftp" turns into https, whose default is 443, so 21 stays in the origin.
    EXPECT_EQ(E::BuildOrigin("ftp", "h", 21), "https://h:21");
    EXPECT_EQ(E::BuildOrigin("http", "h/", 80), "http://h");
    EXPECT_EQ(E::BuildOrigin("http", "  ", 80), "");
    EXPECT_EQ(E::BuildAuthority(" h ", 8080, "http"), "h:8080");
    EXPECT_EQ(E::BuildAuthority("h", 443, "https"), "h");
    EXPECT_EQ(E::BuildAuthority("", 1, "http"), "");

    const std::pair<const char*, const char*> paths[] = {
        {"//api//", "http://o/api"},   {"\\game\\api\\", "http://o/game/api"}, {" api ", "http://o/api"},
        {"/", "http://o"},             {"  ", "http://o"},                    {"/a//b/", "http://o/a//b"},
        {"///", "http://o"},
    };
    for (const auto& [path, out] : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(E::AppendUrlPath("http://o/", path), out);
    }
}

class HotUpdateServerEndpointTest : public PackagedDataFixture {
protected:
    void WriteConfig(std::string_view json) { WritePackaged(E::StreamingConfigRelative, json); }
};

// The server origin defaults to port 80, the API base of LanApiSettings to 15401, from one file.
TEST_F(HotUpdateServerEndpointTest, ConfiguredOriginAndApiBaseFromOneFile) {
    struct Case {
        const char* json;
        const char* origin;  // "" when no usable host
        const char* apiBase;
    };
    // A loopback lanApiHost, in any case, yields to webDsHost, and no origin results when that is
    // blank or loopback too. Here "ftp" falls back to http, unlike in BuildOrigin, which would
    // make it https. Port -1 counts as not given: the origin takes 80 and drops it, the API base
    // takes 15401.
    const Case cases[] = {
        {R"({"lanApiHost":"h"})", "http://h", "http://h:15401"},
        {R"({"lanApiHost":" h ","lanApiScheme":" HTTPS ","lanApiPort":443})", "https://h", "https://h"},
        {R"({"lanApiHost":"h","lanApiScheme":"ftp","lanApiPort":21})", "http://h:21", "http://h:21"},
        {R"({"lanApiHost":"h","lanApiPort":-1,"lanApiBasePath":"//api//"})", "http://h/api", "http://h:15401/api"},
        {R"({"lanApiHost":"LocalHost","webDsHost":"ds.example"})", "http://ds.example", "http://ds.example:15401"},
        {R"({"lanApiHost":"127.0.0.1","webDsHost":" "})", "", ""},
        {R"({"webDsHost":"localhost"})", "", ""},
        {R"({"lanApiHost":"h","lanApiPort":99999})", "http://h:99999", "http://h:99999"},
        // Members of another JSON kind keep their defaults.
        {R"({"lanApiHost":"h","lanApiPort":"8080","lanApiScheme":1})", "http://h", "http://h:15401"},
        {R"({"host":"ignored","port":1})", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        WriteConfig(c.json);
        // The API base is decided on its first read and then kept; without this reset the later
        // rows would still see the base of the first one.
        LanApiSettings::InvalidateCache();
        std::optional<std::string> origin;
        EXPECT_EQ(E::TryGetClientBaseUrl(origin), *c.origin != '\0');
        // A readable file without a usable host returns false and sets "", which differs from the
        // nullopt left when the configuration cannot be parsed.
        EXPECT_EQ(origin, std::optional<std::string>(c.origin));
        std::optional<std::string> cdn;
        EXPECT_EQ(E::TryGetCdnBaseUrl(cdn), *c.origin != '\0');
        EXPECT_EQ(cdn, origin);
        EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), c.apiBase);
    }
    // Missing hosts and members of the wrong kind are handled silently; a warning is kept for text
    // that cannot be read or mapped.
    EXPECT_EQ(_log.Count(LogType::Warning), 0u);
}

TEST_F(HotUpdateServerEndpointTest, UnreadableOrUnmappableConfigurationGivesNoOrigin) {
    WriteConfig("{\"lanApiHost\": ");
    const std::string path = PackagedPath() + "/client.config.json";
    // The preset value shows that a failing call clears the output and does not leave the caller
    // with an old origin.
    std::optional<std::string> origin = "stale";
    EXPECT_FALSE(E::TryGetClientBaseUrl(origin));
    EXPECT_EQ(origin, std::nullopt);
    EXPECT_EQ(_log.Messages(LogType::Warning).size(), 1u);
    // This text marks a parse failure. A file that cannot be read at all logs 读取配置失败 instead,
    // which the end of this test reaches.
    EXPECT_TRUE(_log.Contains("[HotUpdateServerEndpoint] 解析配置失败: " + path + " → ", LogType::Warning));

    // Clearing the log separates the two readers, so the next warning can only come from
    // LanApiSettings.
    _log.Clear();
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "");
    EXPECT_TRUE(_log.Contains("[LanApi] read bootstrap server config failed: ", LogType::Warning));

    // JSON that is not an object cannot be mapped either, and each reader says so.
    for (const char* json : {R"([{"lanApiHost":"h"}])", R"("h")", "null"}) {
        SCOPED_TRACE(json);
        _log.Clear();
        WriteConfig(json);
        LanApiSettings::InvalidateCache();
        EXPECT_FALSE(E::TryGetClientBaseUrl(origin));
        EXPECT_EQ(origin, std::nullopt);
        EXPECT_TRUE(_log.Contains("[HotUpdateServerEndpoint] 解析配置失败: " + path + " → ", LogType::Warning));
        EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "");
        EXPECT_TRUE(_log.Contains("[LanApi] read bootstrap server config failed: ", LogType::Warning));
    }

    // A configuration path that cannot be read falls back to the cached text, here none.
    std::filesystem::remove(path);
    // A directory in the file's place makes the path exist while reading it as a file fails. The
    // file has to be removed first, because create_directory does not replace it.
    std::filesystem::create_directory(path);
    EXPECT_FALSE(E::TryGetClientBaseUrl(origin));
    EXPECT_TRUE(_log.Contains("[HotUpdateServerEndpoint] 读取配置失败: " + path + " → ", LogType::Warning));
}

// The argument counts only while no origin is configured. With no file it is trimmed and returned,
// or replaced by DefaultBaseUrl when nothing is left; once a host is written, the configured
// origin wins over it.
TEST_F(HotUpdateServerEndpointTest, ResolveFallsBackToTheTrimmedFallbackThenTheDefault) {
    EXPECT_EQ(E::ResolveClientBaseUrl(" http://fallback/x/ "), "http://fallback/x");
    EXPECT_EQ(E::ResolveCdnBaseUrl("  "), E::DefaultBaseUrl);
    // Slashes alone trim to nothing: still the default, never "".
    EXPECT_EQ(E::ResolveClientBaseUrl(" // "), E::DefaultBaseUrl);
    EXPECT_EQ(E::ResolveCdnBaseUrl("/"), E::DefaultBaseUrl);
    // No reset is needed before the next call: the origin is read from the file again, although
    // earlier calls found none.
    WriteConfig(R"({"lanApiHost":"h","lanApiPort":8080})");
    EXPECT_EQ(E::ResolveClientBaseUrl("http://fallback"), "http://h:8080");
}

// The last fallback of every chain must survive the URL test and TrimSlash unchanged, or a capture
// falling back to it would store nothing.
TEST(HotUpdateServerEndpointRules, DefaultBaseUrlIsAnHttpUrlWithoutTrailingSlash) {
    const std::string_view url = E::DefaultBaseUrl;
    EXPECT_EQ(url.substr(0, 7), "http://");
    EXPECT_TRUE(Internal::IsHttpUrl(url));
    EXPECT_EQ(E::TrimSlash(url), url);
}

TEST_F(HotUpdateServerEndpointTest, SyncResolvedUrlToPrefsWritesOnlyAConfiguredOrigin) {
    E::SyncResolvedUrlToPrefs("Test.Origin");
    // Without a configured origin the key is not even created, so the default URL never ends up
    // stored as if it had been configured.
    EXPECT_FALSE(Engine::PreferenceStore::HasKey("Test.Origin"));
    WriteConfig(R"({"lanApiHost":"h"})");
    // A blank key must be tolerated and must not disturb the call after it.
    E::SyncResolvedUrlToPrefs(" ");
    E::SyncResolvedUrlToPrefs("Test.Origin");
    // Reloading from the store proves that the value was saved and not just set in memory.
    Engine::PreferenceStore::Reload();
    EXPECT_EQ(Engine::PreferenceStore::GetString("Test.Origin"), "http://h");
}

// On Android the packaged folder is an archive URL: the origin comes from the cached text.
TEST_F(HotUpdateServerEndpointTest, PackagedUrlFolderUsesTheCachedConfiguration) {
    Engine::Testing::LoopbackServer server;
    server.Respond("GET", "/pkg/client.config.json", 200, R"({"lanApiHost":"remote","lanApiPort":9000})");
    Engine::Application::SetPackagedDataFolder(server.Url("/pkg"));
    std::optional<std::string> origin;
    // The order matters. The first query fails because a URL folder cannot be read as a file and
    // nothing is cached yet; EnsureLoaded then fetches the text from the loopback server, and the
    // same query succeeds from the cache.
    EXPECT_FALSE(E::TryGetClientBaseUrl(origin));
    ASSERT_TRUE(RunToEnd(ServerConfigCache::EnsureLoaded()));
    EXPECT_TRUE(E::TryGetClientBaseUrl(origin));
    EXPECT_EQ(origin, std::optional<std::string>("http://remote:9000"));
}

TEST_F(HotUpdateServerEndpointTest, ActiveCdnBaseIsNullUntilSetAndStoredTrimmed) {
    EXPECT_EQ(E::ActiveCdnBase(), std::nullopt);
    E::SetActiveCdnBase(std::nullopt);
    // Passing nullopt stores "" and does not restore the unset state, so code that reads the base
    // has to treat both as no CDN.
    EXPECT_EQ(E::ActiveCdnBase(), std::optional<std::string>(""));
    E::SetActiveCdnBase(" https://cdn.example/c// ");
    EXPECT_EQ(E::ActiveCdnBase(), std::optional<std::string>("https://cdn.example/c"));
}

TEST_F(HotUpdateServerEndpointTest, RewriteToLobbyCdnReRootsOntoTheApiBaseAndTheActiveCdn) {
    LanApiSettings::SetRuntimeBaseUrl("http://api:15401/", false);
    struct Case {
        const char* url;
        const char* noCdn;    // without an active CDN base
        const char* withCdn;  // with the active CDN base https://c
    };
    const Case cases[] = {
        {"http://old/cdn/p/aa/r.bundle", "http://api:15401/cdn/p/aa/r.bundle", "https://c/aa/r.bundle"},
        {"https://old:1/x/CDN/P/AA/R", "http://api:15401/CDN/P/AA/R", "https://c/aa/R"},
        {"http://old/cdn/p/catalog.json", "http://api:15401/cdn/p/catalog.json", "http://api:15401/cdn/p/catalog.json"},
        // "/aa/" before the first "/cdn/" is not remapped.
        {"http://old/aa/cdn/p", "http://api:15401/cdn/p", "http://api:15401/cdn/p"},
        {"/cdn/p/aa/r", "/cdn/p/aa/r", "/cdn/p/aa/r"},
        {"file:/cdn/x://y", "file:/cdn/x://y", "file:/cdn/x://y"},
        {"http://old/none/aa/r", "http://old/none/aa/r", "http://old/none/aa/r"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        E::SetActiveCdnBase("");
        EXPECT_EQ(E::RewriteToLobbyCdn(c.url), c.noCdn);
        E::SetActiveCdnBase("https://c/");
        EXPECT_EQ(E::RewriteToLobbyCdn(c.url), c.withCdn);
    }
}

}  // namespace
}  // namespace Velmo::AOT
