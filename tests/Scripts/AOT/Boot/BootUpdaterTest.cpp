// The boot component's own members: the trailing-slash rule, the automatic-skip rule, the
// reporters. The update flow and the entry have their own suites.
#include "Scripts/AOT/Boot/BootUpdater.h"

#include "Engine/Core/Application.h"
#include "Engine/Objects/Entity.h"
#include "Scripts/AOT/Boot/HotUpdateServerEndpoint.h"
#include "Scripts/AOT/Boot/LanApiSettings.h"
#include "Scripts/AOT/Boot/ServerConfigCache.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace Velmo::AOT {
namespace {

using Engine::Application;
using Engine::Platform;

// Reaches the reporters, which only the component's routines call.
class ProbeUpdater : public BootUpdater {
public:
    using BootUpdater::Fail;
    using BootUpdater::FailFullPackage;
    using BootUpdater::Report;
};

// Each call makes a new entity with its own component, so settings changed in one test do not
// carry over to the next. Platform, command line and data folders are set through Application
// statics instead, so a test that depends on one sets it itself.
ProbeUpdater* MakeProbe() { return Engine::Entity::Create("Boot")->AddComponent<ProbeUpdater>(); }

TEST(BootUpdater, TrimSlashRemovesTrailingSlashesOnly) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"http://h/velmo", "http://h/velmo"},
        {"http://h/velmo//", "http://h/velmo"},
        {"http://h/velmo/ ", "http://h/velmo/ "},  // white space is left alone
        {" http://h/", " http://h"},
        {"///", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(BootUpdater::TrimSlash(c.in), c.out);
    }
}

TEST(BootUpdater, SettingsStartWithTheirDefaults) {
    BootUpdater* boot = MakeProbe();
    const HotUpdateRuntimeConfig& c = boot->Config();
    // An empty value here is what lets EffectiveServerBaseUrl fall through to the built-in
    // default.
    EXPECT_EQ(c.serverBaseUrl, "");
    EXPECT_TRUE(c.allowOfflineFallback);
    EXPECT_EQ(c.nextSceneName, "Lobby");
    EXPECT_EQ(c.hotUpdateEntryType, "Velmo.HotUpdate.HotUpdateEntry");
    EXPECT_EQ(c.hotUpdateEntryMethod, "Start");
    EXPECT_TRUE(c.skipHotUpdateOnWeb);
    EXPECT_EQ(c.webDsPort, 5001);
    EXPECT_TRUE(boot->runOnStart);
    // Before any routine has run there is no failure to report, so the package URL is empty and
    // skipping is still allowed.
    EXPECT_EQ(boot->FullPackageUrl(), "");
    EXPECT_TRUE(boot->CanSkip());
    EXPECT_FALSE(boot->IsEntering());
    EXPECT_FALSE(boot->IsDedicatedServerRuntime());
}

TEST(BootUpdater, AutoSkipOnlyForTheWebPlayerWhenConfigured) {
    // The arguments must lack the stress-client flag, because that flag forces a skip on every
    // platform tried and would break the rows that expect false.
    Application::SetCommandLineArgs({"velmo-player"});
    BootUpdater* boot = MakeProbe();
    const struct {
        Platform platform;
        bool skipOnWeb;
        bool expected;
    } cases[] = {
        {Platform::Android, true, false},
        {Platform::Android, false, false},
        {Platform::WebPlayer, true, true},
        {Platform::WebPlayer, false, false},
        {Platform::Linux, true, false},
    };
    // The same component serves all rows, so the answer has to be worked out on each call from the
    // current platform and setting. A value cached on the first Android row would fail the third
    // row.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.platform));
        Application::SetPlatform(c.platform);
        boot->config.skipHotUpdateOnWeb = c.skipOnWeb;
        EXPECT_EQ(boot->ShouldAutoSkipHotUpdate(), c.expected);
        // The web check follows the platform alone. It stays true in the WebPlayer row where
        // skipping is switched off.
        EXPECT_EQ(boot->IsWebRuntime(), c.platform == Platform::WebPlayer);
    }
}

TEST(BootUpdater, StressClientAlwaysSkipsAutomatically) {
    Application::SetCommandLineArgs({"velmo-player", "-velmoStressClient"});
    BootUpdater* boot = MakeProbe();
    // With the web setting off, WebPlayer would give false without the flag, so a true result here
    // can come only from the command line.
    boot->config.skipHotUpdateOnWeb = false;
    for (Platform p : {Platform::Android, Platform::WebPlayer, Platform::Linux}) {
        Application::SetPlatform(p);
        EXPECT_TRUE(boot->ShouldAutoSkipHotUpdate());
    }
}

TEST(BootUpdater, EffectiveServerBaseUrlPrefersTheApiBaseThenTheSettingsThenTheDefault) {
    // Empty folders: no stored server and no packaged configuration.
    Engine::Testing::TempDir packaged, persistent;
    // Both folders must point at empty directories before the first lookup, or a stored server or
    // packaged configuration on the machine could outrank the values in the table.
    Application::SetPackagedDataFolder(packaged.Path());
    Application::SetPersistentDataFolder(persistent.Path());
    BootUpdater* boot = MakeProbe();
    const struct {
        const char* serverBaseUrl;
        std::string expected;
    } cases[] = {
        {"", std::string(HotUpdateServerEndpoint::DefaultBaseUrl)},
        {" \t", std::string(HotUpdateServerEndpoint::DefaultBaseUrl)},
        // Unlike the component's own TrimSlash, white space goes as well.
        {" http://s.example/velmo// ", "http://s.example/velmo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverBaseUrl);
        boot->config.serverBaseUrl = c.serverBaseUrl;
        EXPECT_EQ(boot->EffectiveServerBaseUrl(), c.expected);
    }

    // The API base was decided "" before the configuration loaded: the configured origin wins.
    std::ofstream(packaged.File("client.config.json")) << R"({"lanApiHost":"cfg.example"})";
    // The temporary stream above closes at the end of its own statement, so the file is fully
    // written before the routine starts reading.
    boot->StartRoutine(ServerConfigCache::EnsureLoaded());
    // Loading advances only as frames run. The limit of 10 turns a load that never finishes into a
    // failed assertion instead of a hang.
    for (int i = 0; i < 10 && !ServerConfigCache::IsLoaded(); ++i) Application::RunFrame();
    ASSERT_TRUE(ServerConfigCache::IsLoaded());
    // The component still holds the padded server address from the last table row, so this also
    // shows the packaged host outranking a non-empty setting. A host given without a port yields
    // an origin without one.
    EXPECT_EQ(boot->EffectiveServerBaseUrl(), "http://cfg.example");

    // A base set at run time beats the packaged host that is already loaded, and its port is kept.
    LanApiSettings::SetRuntimeBaseUrl("http://api.example:9000", false);
    EXPECT_EQ(boot->EffectiveServerBaseUrl(), "http://api.example:9000");
}

TEST(BootUpdater, ReportersLogWithPrefixAndRaiseBareText) {
    // The capture must exist before the reporters run, since the checks below compare the complete
    // list of messages per log type.
    Engine::Testing::LogCapture log;
    ProbeUpdater* boot = MakeProbe();
    std::vector<std::string> seen;
    boot->OnStatus.Subscribe([&](const std::string& s) { seen.push_back("status:" + s); });
    boot->OnFatal.Subscribe([&](const std::string& s) { seen.push_back("fatal:" + s); });

    boot->Report("检查版本…");
    boot->Fail("停留在 Boot。");

    // Both events feed one list, so the comparison fixes their order as well as their text.
    // Listeners get the text without the "[BootUpdater] " prefix, which belongs to the log alone.
    EXPECT_EQ(seen, (std::vector<std::string>{"status:检查版本…", "fatal:停留在 Boot。"}));
    EXPECT_EQ(log.Messages(Engine::LogType::Log), std::vector<std::string>{"[BootUpdater] 检查版本…"});
    EXPECT_EQ(log.Messages(Engine::LogType::Error), std::vector<std::string>{"[BootUpdater] 停留在 Boot。"});
}

TEST(BootUpdater, FailFullPackageSetsTheUrlBeforeTheFatalEvent) {
    ProbeUpdater* boot = MakeProbe();
    std::vector<std::string> urlsSeenByListener;
    // The URL is read inside the callback, at the moment the event is raised. If the event came
    // before the assignment, the first entry would be "" even though the check after the call
    // would still pass.
    boot->OnFatal.Subscribe([&](const std::string&) { urlsSeenByListener.push_back(boot->FullPackageUrl()); });

    boot->FailFullPackage("需要安装整包", "https://dl.example/velmo.apk");
    EXPECT_EQ(boot->FullPackageUrl(), "https://dl.example/velmo.apk");

    // A failure without a URL must clear the one left by the previous failure. Otherwise the
    // listener would be offered the old package a second time.
    boot->FailFullPackage("需要安装整包", std::nullopt);
    EXPECT_EQ(boot->FullPackageUrl(), "");
    EXPECT_EQ(urlsSeenByListener, (std::vector<std::string>{"https://dl.example/velmo.apk", ""}));
}

}  // namespace
}  // namespace Velmo::AOT
