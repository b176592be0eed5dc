/*
 * Tests how the API base is chosen, kept in memory and stored for later boots. A capture at boot
 * tries the stress server, the stored bootstrap URL, a legacy selection, the configuration file,
 * the given settings and then the default, and writes the winner to the hot-update key. A read
 * without a capture decides from the bootstrap URL or the configuration and keeps that answer
 * until InvalidateCache, which leaves the preferences alone. The bootstrap key is written only on
 * request, by an explicit choice or by the legacy migration.
 */
#include "Scripts/AOT/Boot/LanApiSettings.h"

#include "Engine/Prefs/PreferenceStore.h"
#include "Scripts/AOT/Boot/HotUpdateRuntimeConfig.h"
#include "Scripts/AOT/Boot/HotUpdateServerEndpoint.h"
#include "Scripts/AOT/Boot/Internal/HttpUrl.h"
#include "Scripts/AOT/Boot/ServerConfigCache.h"
#include "tests/Scripts/AOT/Boot/PackagedDataFixture.h"

namespace Velmo::AOT {
namespace {

using Engine::LogType;
using Engine::PreferenceStore;
using Testing::PackagedDataFixture;

constexpr std::string_view BootstrapKey = LanApiSettings::BootstrapUrlKey;
constexpr std::string_view HotUpdateKey = LanApiSettings::HotUpdateUrlKey;
constexpr std::string_view PresetKey = LanApiSettings::LegacySelectionKey;

TEST(LanApiSettingsRules, IsHttpUrl) {
    const std::pair<const char*, bool> cases[] = {
        {"http://h", true},          {" HTTPS://h:443/x ", true}, {"http://user@h:8080/p?q#f", true},
        {"http://[::1]:80/", true},  {"http://h:/", true},        {"http://服务器/api", true},
        {"ftp://h", false},          {"http://", false},          {"http:///p", false},
        {"http:h", false},           {"h:80", false},             {"http://h:99999", false},
        {"http://h:8x", false},      {"http://a b/", false},      {"", false},
        {"  ", false},               {"/api/v1", false},          {"http://:80", false},
    };
    for (const auto& [url, ok] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Internal::IsHttpUrl(url), ok);
    }
}

class LanApiSettingsTest : public PackagedDataFixture {
protected:
    void WriteConfig(std::string_view json) { WritePackaged("client.config.json", json); }
    // What a later launch reads.
    static std::string Stored(std::string_view key) {
        // Without the reload, a value set in memory but never saved would pass as well. "<absent>"
        // tells a missing key from a stored empty string.
        PreferenceStore::Reload();
        return PreferenceStore::HasKey(key) ? PreferenceStore::GetString(key) : "<absent>";
    }
};

TEST_F(LanApiSettingsTest, CaptureChainsFromPreferencesToConfigurationToSettingsToDefault) {
    const std::string defaultUrl(HotUpdateServerEndpoint::DefaultBaseUrl);
    struct Case {
        const char* name;
        const char* bootstrap;  // nullptr: key absent
        const char* preset;
        const char* hotUpdate;
        const char* config;     // nullptr: no file
        const char* serverBaseUrl;
        std::string api;
        std::string bootstrapAfter;
        // "<config>" means that the tag is whatever ServerConfigCache::Source() returns, which is
        // looked up when the row runs.
        std::string tag;
    };
    const Case cases[] = {
        {"stored bootstrap wins", "http://boot/", nullptr, nullptr, R"({"lanApiHost":"cfg"})", "http://s",
         "http://boot", "http://boot/", "selected-url"},
        {"configuration next", nullptr, nullptr, nullptr, R"({"lanApiHost":"cfg"})", "http://s",
         "http://cfg:15401", "<absent>", "<config>"},
        {"settings next", nullptr, nullptr, nullptr, nullptr, " http://settings/ ", "http://settings", "<absent>", ""},
        {"first boot: default, empty tag", nullptr, nullptr, nullptr, nullptr, "  ", defaultUrl, "<absent>", ""},
        {"invalid settings: default", nullptr, nullptr, nullptr, nullptr, "settings", defaultUrl, "<absent>", ""},
        {"blank bootstrap still tags selected-url", "  ", nullptr, nullptr, nullptr, "http://s", "http://s", "  ",
         "selected-url"},
        {"legacy preset migrates the hot-update url", nullptr, "lan", "http://legacy/", R"({"lanApiHost":"cfg"})",
         "", "http://legacy", "http://legacy", "selected-url"},
        {"preset package: no migration", nullptr, "package", "http://legacy", R"({"lanApiHost":"cfg"})", "",
         "http://cfg:15401", "<absent>", "<config>"},
        {"preset without a valid hot-update url", "junk", "lan", "junk", R"({"lanApiHost":"cfg"})", "",
         "http://cfg:15401", "junk", "selected-url"},
        {"valid bootstrap beats the preset", "http://boot", "lan", "http://legacy", nullptr, "", "http://boot",
         "http://boot", "selected-url"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own starting state, on disk as well as in memory, because the
        // previous capture has stored its winner.
        PreferenceStore::DeleteAll();
        if (c.bootstrap) PreferenceStore::SetString(BootstrapKey, c.bootstrap);
        if (c.preset) PreferenceStore::SetString(PresetKey, c.preset);
        if (c.hotUpdate) PreferenceStore::SetString(HotUpdateKey, c.hotUpdate);
        PreferenceStore::Save();
        std::filesystem::remove(PackagedPath() + "/client.config.json");
        if (c.config) WriteConfig(c.config);
        // The reset has to follow the change of the file and precede the load; otherwise the base
        // or the configuration text of the previous row could be used again.
        LanApiSettings::InvalidateCache();
        ASSERT_TRUE(RunToEnd(ServerConfigCache::EnsureLoaded()));
        // Loading may log as well, and the check below compares the complete list of Log messages
        // with a single line.
        _log.Clear();

        HotUpdateRuntimeConfig config;
        config.serverBaseUrl = c.serverBaseUrl;
        LanApiSettings::CaptureFromBoot(&config);

        EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), c.api);
        EXPECT_TRUE(LanApiSettings::HasLanApi());
        EXPECT_TRUE(LanApiSettings::HasDsAllocate());
        EXPECT_EQ(Stored(HotUpdateKey), c.api);
        EXPECT_EQ(Stored(BootstrapKey), c.bootstrapAfter);
        // A migration leaves the preset in place. That does no harm on the next capture, since the
        // bootstrap URL it wrote is valid and beats the preset.
        EXPECT_EQ(Stored(PresetKey), c.preset ? c.preset : "<absent>");
        const std::string tag = c.tag == "<config>" ? ServerConfigCache::Source() : c.tag;
        EXPECT_EQ(_log.Messages(LogType::Log),
                  std::vector<std::string>{"[LanApi] bootstrap api=" + c.api + " source=" + tag});
    }
}

TEST_F(LanApiSettingsTest, CaptureWithoutSettingsSkipsThatStep) {
    // There are no stored preferences and no configuration file here, so with null settings only
    // the default remains.
    LanApiSettings::CaptureFromBoot(nullptr);
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), HotUpdateServerEndpoint::DefaultBaseUrl);
}

TEST_F(LanApiSettingsTest, StressServerDecidesEveryChainWhenItIsAnHttpUrl) {
    Engine::Application::SetCommandLineArgs({"player", "-velmoStressClient", "-stressServer", " http://stress:1/ "});
    PreferenceStore::SetString(BootstrapKey, "http://boot");
    HotUpdateRuntimeConfig config;
    LanApiSettings::CaptureFromBoot(&config);
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "http://stress:1");
    EXPECT_EQ(LanApiSettings::ResolveJsonApiBaseUrl(), "http://stress:1");
    // The stress URL replaces the hot-update key, but the bootstrap URL stays, so a later launch
    // without these arguments still finds its own server.
    EXPECT_EQ(Stored(HotUpdateKey), "http://stress:1");
    EXPECT_EQ(Stored(BootstrapKey), "http://boot");
    EXPECT_FALSE(_log.Contains("[LanApi] bootstrap api="));
}

TEST_F(LanApiSettingsTest, StressServerThatIsNoHttpUrlIsPassedOver) {
    // "stress:1" has no http scheme and fails the URL test, so the ordinary chain runs and logs
    // its usual line.
    Engine::Application::SetCommandLineArgs({"player", "-velmoStressClient", "-stressServer", "stress:1"});
    LanApiSettings::CaptureFromBoot(nullptr);
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), HotUpdateServerEndpoint::DefaultBaseUrl);
    EXPECT_TRUE(_log.Contains("[LanApi] bootstrap api="));
}

TEST_F(LanApiSettingsTest, ResolveJsonApiBaseUrlChain) {
    // Nothing decided, no configuration: the stored hot-update url, untested, then the default.
    EXPECT_EQ(LanApiSettings::ResolveJsonApiBaseUrl(), HotUpdateServerEndpoint::DefaultBaseUrl);
    PreferenceStore::SetString(HotUpdateKey, " not-a-url/ ");
    EXPECT_EQ(LanApiSettings::ResolveJsonApiBaseUrl(), "not-a-url");

    // The "" decided on the first read stays: a configuration written later reaches only the
    // server-origin step (port-80 rule) until the cache is reset.
    WriteConfig(R"({"lanApiHost":"cfg"})");
    // The configured origin comes before the stored "not-a-url". No port is given, so it takes 80,
    // which is the http default and is left out.
    EXPECT_EQ(LanApiSettings::ResolveJsonApiBaseUrl(), "http://cfg");
    // After the reset the API base is decided again from the same file, now with its own default
    // port 15401, and it comes before the server origin.
    LanApiSettings::InvalidateCache();
    EXPECT_EQ(LanApiSettings::ResolveJsonApiBaseUrl(), "http://cfg:15401");

    LanApiSettings::SetRuntimeBaseUrl("https://runtime", false);
    EXPECT_EQ(LanApiSettings::ResolveJsonApiBaseUrl(), "https://runtime");
}

TEST_F(LanApiSettingsTest, FirstReadPrefersAStoredBootstrapUrl) {
    PreferenceStore::SetString(BootstrapKey, " http://boot/ ");
    WriteConfig(R"({"lanApiHost":"cfg"})");
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "http://boot");
    PreferenceStore::SetString(BootstrapKey, "junk");
    LanApiSettings::InvalidateCache();
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "http://cfg:15401");
}

TEST_F(LanApiSettingsTest, SetRuntimeBaseUrlStoresTrimmedHttpUrlsOnly) {
    // The second argument decides whether the bootstrap key is written too; the hot-update key is
    // written either way.
    LanApiSettings::SetRuntimeBaseUrl("  http://a:1/x/  ", false);
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "http://a:1/x");
    EXPECT_EQ(Stored(HotUpdateKey), "http://a:1/x");
    EXPECT_EQ(Stored(BootstrapKey), "<absent>");

    LanApiSettings::SetRuntimeBaseUrl("https://b/", true);
    EXPECT_EQ(Stored(HotUpdateKey), "https://b");
    EXPECT_EQ(Stored(BootstrapKey), "https://b");

    // A refused URL changes neither the base in memory nor the stored key, even when storing is
    // asked for, and nothing is logged about it.
    for (const char* bad : {"ftp://c", "c", "", "http://"}) {
        SCOPED_TRACE(bad);
        LanApiSettings::SetRuntimeBaseUrl(bad, true);
        EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "https://b");
        EXPECT_EQ(Stored(BootstrapKey), "https://b");
    }
    EXPECT_FALSE(_log.Contains("[LanApi]"));
}

// A preference store that cannot be written must not stop the boot: the base stays in memory.
TEST_F(LanApiSettingsTest, UnwritablePreferenceStoreIsWarnedAndTheBaseKeptInMemory) {
    // The persistent folder points at a regular file, so nothing can be created below it and
    // saving fails whatever the access rights are.
    const std::string notAFolder = PackagedPath() + "/not-a-folder";
    WritePackaged("not-a-folder", "x");
    Engine::Application::SetPersistentDataFolder(notAFolder);
    HotUpdateRuntimeConfig config;
    config.serverBaseUrl = "http://settings";
    LanApiSettings::CaptureFromBoot(&config);
    // The failed save costs only the stored copy: the chosen base is in use and the bootstrap line
    // is still logged.
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "http://settings");
    EXPECT_TRUE(_log.Contains("[LanApi] PreferenceStore.Save failed: ", LogType::Warning));
    EXPECT_TRUE(_log.Contains("[LanApi] bootstrap api=http://settings source=", LogType::Log));
}

TEST_F(LanApiSettingsTest, ApplyExplicitBuildsTheBaseForThisAndLaterBoots) {
    struct Case {
        const char* host;
        int port;
        const char* scheme;
        const char* path;
        const char* base;
    };
    const Case cases[] = {
        {"h", 0, "", "", "http://h:15401"},
        {" h ", 70000, "ftp", "api", "http://h:15401/api"},
        {"h", 443, " HTTPS ", "\\v1\\", "https://h/v1"},
        {"h", 80, "http", "", "http://h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        LanApiSettings::ApplyExplicit(c.host, c.port, c.scheme, c.path);
        EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), c.base);
        EXPECT_EQ(Stored(HotUpdateKey), c.base);
        EXPECT_EQ(Stored(BootstrapKey), c.base);
    }
    // A blank or loopback host is ignored as a whole, port included, so the base of the last row
    // above stays.
    for (const char* loopback : {"", "  ", "127.0.0.1", "LOCALHOST"}) {
        SCOPED_TRACE(loopback);
        LanApiSettings::ApplyExplicit(loopback, 8080, "http", "");
        EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "http://h");
    }
}

TEST_F(LanApiSettingsTest, InvalidateCacheKeepsPreferencesAndForgetsTheConfiguration) {
    WriteConfig(R"({"lanApiHost":"one"})");
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "http://one:15401");
    WriteConfig(R"({"lanApiHost":"two"})");
    // The file has changed, but the base decided on the first read still holds.
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "http://one:15401");
    LanApiSettings::InvalidateCache();
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "http://two:15401");
    // Passing true stores the URL under the bootstrap key, which the first read after the reset
    // tries before the configuration that names "two".
    LanApiSettings::SetRuntimeBaseUrl("http://kept", true);
    LanApiSettings::InvalidateCache();
    EXPECT_EQ(LanApiSettings::LanApiBaseUrl(), "http://kept");
}

}  // namespace
}  // namespace Velmo::AOT
