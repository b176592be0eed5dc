/*
 * Checks how the endpoint's host, port and SSL flag are looked up across several sources and how
 * they are captured into the stored preferences. A lookup tries the live boot component's
 * settings, then values held in memory, then the preferences, then the packaged JSON file, and
 * ends at built-in defaults. Tests set up sources through the fixture helpers, ask the static
 * getters, and read the preferences back after a reload to see what was really saved. The settings
 * class, the preferences and the config cache are shared static state, so the order of steps
 * inside a test matters.
 */
#include "Scripts/AOT/Boot/WebDsClientSettings.h"

#include "Engine/Objects/Entity.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Scripts/AOT/Boot/BootUpdater.h"
#include "Scripts/AOT/Boot/ServerConfigCache.h"
#include "tests/Scripts/AOT/Boot/PackagedDataFixture.h"

namespace Velmo::AOT {
namespace {

using Engine::LogType;
using Engine::PreferenceStore;
using Testing::PackagedDataFixture;
using W = WebDsClientSettings;

class WebDsClientSettingsTest : public PackagedDataFixture {
protected:
    // The parsed config is cached, so it is dropped after the write; otherwise a lookup could
    // still answer from the earlier text.
    void WriteConfig(std::string_view json) {
        WritePackaged("client.config.json", json);
        ServerConfigCache::Invalidate();
    }
    // A boot component in the loaded scene; destroyed with RemoveBoot.
    HotUpdateRuntimeConfig& AddBoot() {
        _boot = Engine::Entity::Create("Boot");
        // The reference points into the live component, so later edits to it are seen by the next
        // lookup without another call. It dangles after RemoveBoot.
        return _boot->AddComponent<BootUpdater>()->config;
    }
    void RemoveBoot() {
        // Destruction is immediate, so a lookup in the very next statement already falls through
        // to the weaker sources.
        Engine::DestroyNow(_boot);
        _boot = nullptr;
    }
    static std::string StoredHost() {
        // The reload discards unsaved values, so the result is what was persisted. The marker text
        // tells a missing key from a stored empty string.
        PreferenceStore::Reload();
        return PreferenceStore::HasKey(W::PrefHost) ? PreferenceStore::GetString(W::PrefHost) : "<absent>";
    }
    static int StoredInt(std::string_view key) {
        PreferenceStore::Reload();
        // -999 stands for a missing key; it cannot be mistaken for the ports and 0/1 flags these
        // tests expect.
        return PreferenceStore::HasKey(key) ? PreferenceStore::GetInt(key) : -999;
    }

    Engine::Entity* _boot = nullptr;
};

TEST_F(WebDsClientSettingsTest, NothingConfiguredGivesTheDefaults) {
    EXPECT_EQ(W::Host(), "127.0.0.1");
    EXPECT_EQ(W::Port(), 5001);
    EXPECT_FALSE(W::UseSsl());
    EXPECT_EQ(W::Scheme(), "ws");
    EXPECT_EQ(W::ProtocolVersion(), 5);
    EXPECT_FALSE(W::HasReachableHostConfigured());
}

TEST_F(WebDsClientSettingsTest, LoopbackHostsNeverCountAsConfigured) {
    HotUpdateRuntimeConfig& config = AddBoot();
    // Names are compared after trimming and without regard to case, and a blank host counts as
    // none, so all five fall back to the default.
    for (const char* host : {"127.0.0.1", " localhost ", "LocalHost", "   ", ""}) {
        SCOPED_TRACE(host);
        config.webDsHost = host;
        EXPECT_EQ(W::Host(), "127.0.0.1");
        EXPECT_FALSE(W::HasReachableHostConfigured());
    }
    config.webDsHost = " ds.example ";
    EXPECT_EQ(W::Host(), "ds.example");
    EXPECT_TRUE(W::HasReachableHostConfigured());
}

TEST_F(WebDsClientSettingsTest, HostComesFromTheFirstUsableSource) {
    // Sources are added from weakest to strongest, so each step shows the new one overriding those
    // before it.
    WriteConfig(R"({"webDsHost":"from-file"})");
    EXPECT_EQ(W::Host(), "from-file");
    PreferenceStore::SetString(W::PrefHost, "from-prefs");
    EXPECT_EQ(W::Host(), "from-prefs");
    W::ApplyExplicit("from-memory", 1, false);
    // ApplyExplicit has also written its host to the preferences. Putting a different one back
    // there proves that the next answer comes from memory.
    PreferenceStore::SetString(W::PrefHost, "from-prefs");
    EXPECT_EQ(W::Host(), "from-memory");
    HotUpdateRuntimeConfig& config = AddBoot();
    EXPECT_EQ(W::Host(), "from-memory");
    config.webDsHost = "from-boot";
    EXPECT_EQ(W::Host(), "from-boot");
    // An inactive boot object is still found.
    _boot->SetActive(false);
    EXPECT_EQ(W::Host(), "from-boot");
    RemoveBoot();
    EXPECT_EQ(W::Host(), "from-memory");
}

TEST_F(WebDsClientSettingsTest, UnusableStoredPortsAreSkipped) {
    // 0 and -1 lie below the valid range and 65536 is one above the highest port, 65535.
    for (const int stored : {0, -1, 65536}) {
        SCOPED_TRACE(stored);
        PreferenceStore::SetInt(W::PrefPort, stored);
        WriteConfig("{}");
        EXPECT_EQ(W::Port(), 5001);
        WriteConfig(R"({"webDsPort":7000})");
        EXPECT_EQ(W::Port(), 7000);
    }
    // The file still offers 7000 from the last pass, so 6000 shows that a usable stored port wins
    // over it.
    PreferenceStore::SetInt(W::PrefPort, 6000);
    EXPECT_EQ(W::Port(), 6000);
    // The boot settings' port (5001 by default) comes first while the boot component exists.
    AddBoot();
    EXPECT_EQ(W::Port(), 5001);
}

TEST_F(WebDsClientSettingsTest, CaptureTakesTheFileHostWithItsFlagButTheBootFlagDecidesInTheBootScene) {
    WriteConfig(R"({"webDsHost":"ds.example","webDsPort":7000,"webDsUseSsl":true})");
    HotUpdateRuntimeConfig& config = AddBoot();
    // The settings have no host here, so host and flag are taken from the file as a pair, while
    // the port is chosen separately.
    W::CaptureFromBoot(&config);

    EXPECT_EQ(StoredHost(), "ds.example");
    EXPECT_EQ(StoredInt(W::PrefSsl), 1);
    // The boot settings hold a usable port, so the file's port is never used.
    EXPECT_EQ(StoredInt(W::PrefPort), 5001);
    EXPECT_EQ(W::Host(), "ds.example");
    EXPECT_EQ(W::Port(), 5001);
    // The live component's own flag is false and wins over the captured 1, which is why the logged
    // address starts with ws.
    EXPECT_FALSE(W::UseSsl());
    EXPECT_EQ(_log.Messages(LogType::Log),
              std::vector<std::string>{"[WebDs] 已缓存 DS 端点 ws://ds.example:5001 shellProtocol=5 source=" +
                                       ServerConfigCache::Source()});
    EXPECT_EQ(ServerConfigCache::Source(), PackagedPath() + "/client.config.json");

    RemoveBoot();
    EXPECT_TRUE(W::UseSsl());
    EXPECT_EQ(W::Scheme(), "wss");
}

TEST_F(WebDsClientSettingsTest, CaptureTakesTheFilePortWhenTheSettingsHaveNone) {
    WriteConfig(R"({"webDsPort":7000,"webDsUseSsl":true})");
    // A bare settings object, not a component in the scene, so later lookups would not find it.
    HotUpdateRuntimeConfig config;
    config.webDsHost = "boot.example";
    config.webDsPort = 0;
    W::CaptureFromBoot(&config);
    EXPECT_EQ(StoredHost(), "boot.example");
    EXPECT_EQ(StoredInt(W::PrefPort), 7000);
    // The flag goes with the host's source: the settings'.
    EXPECT_EQ(StoredInt(W::PrefSsl), 0);
    EXPECT_TRUE(_log.Contains("[WebDs] 已缓存 DS 端点 ws://boot.example:7000 shellProtocol=5 source=", LogType::Log));
}

TEST_F(WebDsClientSettingsTest, CaptureWithoutAHostDeletesItAndLogsNothing) {
    PreferenceStore::SetString(W::PrefHost, "old.example");
    // Without settings or a file host, port 5001 and flag 0 are still stored; only the old host is
    // removed.
    W::CaptureFromBoot(nullptr);
    EXPECT_EQ(StoredHost(), "<absent>");
    EXPECT_EQ(StoredInt(W::PrefPort), 5001);
    EXPECT_EQ(StoredInt(W::PrefSsl), 0);
    EXPECT_FALSE(_log.Contains("[WebDs]"));
    EXPECT_EQ(W::Host(), "127.0.0.1");
}

TEST_F(WebDsClientSettingsTest, ApplyExplicitNormalisesAndPersists) {
    W::ApplyExplicit("h.example", 0, true);
    EXPECT_EQ(StoredHost(), "h.example");
    EXPECT_EQ(StoredInt(W::PrefPort), 5001);
    EXPECT_EQ(StoredInt(W::PrefSsl), 1);
    EXPECT_EQ(W::Port(), 5001);
    EXPECT_EQ(W::Scheme(), "wss");

    // A blank host removes the stored one, and 70000 exceeds 65535, so the port becomes 5001.
    W::ApplyExplicit("  ", 70000, false);
    EXPECT_EQ(StoredHost(), "<absent>");
    EXPECT_EQ(StoredInt(W::PrefPort), 5001);
    // A loopback host is not stored either, yet its port 6000 is kept.
    W::ApplyExplicit("localhost", 6000, false);
    EXPECT_EQ(StoredHost(), "<absent>");
    EXPECT_EQ(W::Port(), 6000);
    EXPECT_FALSE(_log.Contains("[WebDs]"));
}

TEST_F(WebDsClientSettingsTest, AfterInvalidateCacheThePreferencesStillAnswer) {
    W::ApplyExplicit("h.example", 6000, true);
    W::InvalidateCache();
    PreferenceStore::Reload();
    EXPECT_EQ(W::Host(), "h.example");
    EXPECT_EQ(W::Port(), 6000);
    EXPECT_TRUE(W::UseSsl());
}

TEST_F(WebDsClientSettingsTest, UnmappableConfigurationIsWarnedAndSkipped) {
    // Broken JSON, and JSON that is not an object.
    for (const char* json : {R"({"webDsHost":)", R"([{"webDsHost":"h","webDsUseSsl":true}])", "7"}) {
        SCOPED_TRACE(json);
        // Clearing the log makes sure the warning found below belongs to this pass.
        _log.Clear();
        WriteConfig(json);
        W::InvalidateCache();
        EXPECT_EQ(W::Host(), "127.0.0.1");
        EXPECT_FALSE(W::UseSsl());
        EXPECT_TRUE(_log.Contains("[WebDs] 读取 server.config 失败: ", LogType::Warning));
    }
}

}  // namespace
}  // namespace Velmo::AOT
