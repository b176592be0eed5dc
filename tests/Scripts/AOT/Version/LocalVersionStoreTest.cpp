/*
 * Checks how the applied resource and code versions are kept in the preferences, under keys built
 * from channel, platform and application version. The fixture points the engine at temporary
 * folders, reports version 1.4.0 and counts saves through a hook that runs just before the
 * preferences file is renamed into place. Tests write through SaveApplied or the setters, then
 * read back through the getters or the raw keys, often after a reload. Changing the channel or the
 * application version moves the getters to another set of keys and leaves the old set untouched.
 */
#include "Scripts/AOT/Version/LocalVersionStore.h"

#include "Engine/Core/Application.h"
#include "Engine/Objects/Component.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Prefs/Internal/PreferenceStoreHooks.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Resources/TextResource.h"
#include "Engine/Util/Exception.h"
#include "Engine/Routines/Routine.h"
#include "Scripts/AOT/Boot/ClientChannel.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using Engine::PreferenceStore;
using Velmo::AOT::LocalVersionStore;
using Velmo::AOT::VelmoVersionInfo;

namespace {

// Adds nothing to the base component; LoadChannel needs some component on which to start the
// loading routine.
struct RoutineHost : Engine::Component {};

// GoogleTest builds a new fixture for each test, so the folders and the save counter are not
// carried over from one test to the next.
class LocalVersionStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Application::SetPersistentDataFolder(data.Path());
        Engine::Application::SetPackagedDataFolder(package.Path());
        Engine::Application::SetVersion("1.4.0");
        // The hook is global and captures this fixture. It runs once for each save, so the counter
        // gives the number of separate writes.
        Engine::Internal::PreferenceStoreBeforeRenameHook() = [this] { ++saves; };
    }
    // Left in place, the hook would call into a destroyed fixture on the next save.
    void TearDown() override { Engine::Internal::PreferenceStoreBeforeRenameHook() = nullptr; }

    // Loads the packaged channel file through the boot flow's own loader.
    void LoadChannel(const std::string& id) {
        Engine::TextResource::Register("ChannelCatalog", R"({"channels":[{"id":"official"},{"id":"beta"}]})");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // loading starts. The newline must not end up in the channel id.
        std::ofstream(package.File("build_channel.txt")) << id << "\n";
        // Forgets any channel loaded earlier, so that IsLoaded reports the new load and not the
        // old one.
        Velmo::AOT::ClientChannel::Invalidate();
        auto* host = Engine::Entity::Create("channel loader")->AddComponent<RoutineHost>();
        host->StartRoutine(Velmo::AOT::ClientChannel::EnsureLoaded());
        // Routines advance with frames. The limit of ten turns a load that never finishes into a
        // failed assertion instead of a hang.
        for (int i = 0; i < 10 && !Velmo::AOT::ClientChannel::IsLoaded(); ++i) Engine::Application::RunFrame();
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(Velmo::AOT::ClientChannel::Current(), id);
    }

    Engine::Testing::TempDir data, package;
    int saves = 0;
};

}  // namespace

TEST_F(LocalVersionStoreTest, SaveAppliedWritesScopedKeysAndSavesAfterEach) {
    // The text splits into application version 1.4.0, resource version 12, code version 7 and
    // platform android. Each of the four stored values causes its own save.
    LocalVersionStore::SaveApplied(VelmoVersionInfo::Parse("1.4.0.12.7_android"));
    EXPECT_EQ(saves, 4);

    PreferenceStore::Reload();  // what the next launch reads
    // The default of -1 would expose a missing key, which could otherwise pass for a stored
    // number.
    EXPECT_EQ(PreferenceStore::GetInt("velmo.hotupdate.resVersion.v2.official.android.1.4.0", -1), 12);
    EXPECT_EQ(PreferenceStore::GetInt("velmo.hotupdate.codeVersion.v2.official.android.1.4.0", -1), 7);
    EXPECT_EQ(PreferenceStore::GetString("velmo.hotupdate.fullVersion.v2.official.android.1.4.0"), "1.4.0.12.7_android");
    // This key carries no channel or version, so all sets share it.
    EXPECT_EQ(PreferenceStore::GetString("velmo.hotupdate.platform"), "android");

    EXPECT_EQ(LocalVersionStore::ResVersion(), 12);
    EXPECT_EQ(LocalVersionStore::CodeVersion(), 7);
    EXPECT_EQ(LocalVersionStore::FullVersion(), "1.4.0.12.7_android");
    EXPECT_EQ(LocalVersionStore::GetLocalVersionInfo().FullVersion(), "1.4.0.12.7_android");
}

TEST_F(LocalVersionStoreTest, SaveAppliedSavesContentThenCodeThenFullThenPlatform) {
    // What each save puts on disk: a crash between two saves keeps the earlier steps only.
    const std::pair<const char*, const char*> keys[] = {
        {"res", "velmo.hotupdate.resVersion.v2.official.android.1.4.0"},
        {"code", "velmo.hotupdate.codeVersion.v2.official.android.1.4.0"},
        {"full", "velmo.hotupdate.fullVersion.v2.official.android.1.4.0"},
        {"platform", "velmo.hotupdate.platform"},
    };
    std::vector<std::string> onDisk;
    // Replaces the counting hook. It refers to locals of this test, and TearDown removes it before
    // another test can trigger it.
    Engine::Internal::PreferenceStoreBeforeRenameHook() = [&] {
        // Before the rename the new content is still in the temporary file, so this reads exactly
        // what the save is about to put in place.
        std::ifstream in(data.File("preferences.json.tmp"), std::ios::binary);
        const nlohmann::json doc = nlohmann::json::parse(in);
        std::string present;
        for (const auto& [label, key] : keys)
            if (doc.contains(key)) present += std::string(present.empty() ? "" : "+") + label;
        // One entry for each save, with labels joined in the order of the table: "res" first, then
        // "res+code".
        onDisk.push_back(present);
    };
    LocalVersionStore::SaveApplied(VelmoVersionInfo::Parse("1.4.0.12.7_android"));
    EXPECT_EQ(onDisk, (std::vector<std::string>{"res", "res+code", "res+code+full", "res+code+full+platform"}));
}

TEST_F(LocalVersionStoreTest, SaveAppliedThatCannotBeSavedKeepsTheWholeVersionInMemoryAndThrows) {
    // A file cannot be renamed over a folder, so saving fails while setting values in memory still
    // works.
    std::filesystem::create_directories(PreferenceStore::FilePath());  // the store's file is a folder
    EXPECT_THROW(LocalVersionStore::SaveApplied(VelmoVersionInfo::Parse("1.4.0.12.7_android")), Engine::IOException);
    // All four values are present although saving failed, so the failure does not leave a mix of
    // old and new versions in memory.
    EXPECT_EQ(LocalVersionStore::ResVersion(), 12);
    EXPECT_EQ(LocalVersionStore::CodeVersion(), 7);
    EXPECT_EQ(LocalVersionStore::FullVersion(), "1.4.0.12.7_android");
    EXPECT_EQ(PreferenceStore::GetString("velmo.hotupdate.platform"), "android");
}

TEST_F(LocalVersionStoreTest, SaveAppliedOfNullStoresNothing) {
    // A null version is accepted quietly: no exception, no key and no save.
    LocalVersionStore::SaveApplied(nullptr);
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(PreferenceStore::HasKey("velmo.hotupdate.platform"));
    EXPECT_FALSE(PreferenceStore::HasKey("velmo.hotupdate.resVersion.v2.official.android.1.4.0"));
}

TEST_F(LocalVersionStoreTest, SettersStoreAndSaveAtOnce) {
    LocalVersionStore::SetResVersion(3);
    LocalVersionStore::SetCodeVersion(4);
    // One save for each setter, so neither value waits for a later call to reach the disk.
    EXPECT_EQ(saves, 2);
    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetInt("velmo.hotupdate.resVersion.v2.official.android.1.4.0"), 3);
    EXPECT_EQ(PreferenceStore::GetInt("velmo.hotupdate.codeVersion.v2.official.android.1.4.0"), 4);
}

TEST_F(LocalVersionStoreTest, EmptyStoreReadsZerosAndTheInstalledShell) {
    EXPECT_EQ(LocalVersionStore::AppVersion(), "1.4.0");
    EXPECT_EQ(LocalVersionStore::Platform(), "android");
    EXPECT_EQ(LocalVersionStore::FullVersion(), "");
    // The info is put together from the installed version, zeros for the two missing numbers and
    // the current platform, whereas the stored full text stays empty.
    VelmoVersionInfo local = LocalVersionStore::GetLocalVersionInfo();
    EXPECT_EQ(local.FullVersion(), "1.4.0.0.0_android");
}

TEST_F(LocalVersionStoreTest, ScopeUsesTheApplicationVersionTextAsReported) {
    struct Case {
        const char* version;
        const char* localFull;
    } cases[] = {
        {"1.4", "0.1.0.5.6_android"},            // does not parse: 0.1.0
        {" 1.4.1 ", "1.4.1.5.6_android"},        // parses after trimming, but the key keeps the blanks
        {"01.04.02", "1.4.2.5.6_android"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Engine::Application::SetVersion(c.version);
        // The key uses the raw text. For "01.04.02" the values lie under a key ending in 01.04.02,
        // while the resulting info shows the parsed 1.4.2.
        const std::string scope = std::string(".v2.official.android.") + c.version;
        PreferenceStore::SetInt("velmo.hotupdate.resVersion" + scope, 5);
        PreferenceStore::SetInt("velmo.hotupdate.codeVersion" + scope, 6);
        EXPECT_EQ(LocalVersionStore::GetLocalVersionInfo().FullVersion(), c.localFull);
    }
}

TEST_F(LocalVersionStoreTest, NewShellVersionStartsFreshAndKeepsTheOldSet) {
    LocalVersionStore::SaveApplied(VelmoVersionInfo::Parse("1.4.0.12.7_android"));
    // The application version is part of the key, so the 1.4.0 values are no longer found, though
    // they stay stored.
    Engine::Application::SetVersion("1.5.0");
    EXPECT_EQ(LocalVersionStore::GetLocalVersionInfo().FullVersion(), "1.5.0.0.0_android");
    EXPECT_EQ(LocalVersionStore::FullVersion(), "");
    EXPECT_EQ(PreferenceStore::GetInt("velmo.hotupdate.resVersion.v2.official.android.1.4.0"), 12);
}

TEST_F(LocalVersionStoreTest, ChannelChangeStartsAFreshSet) {
    LocalVersionStore::SaveApplied(VelmoVersionInfo::Parse("1.4.0.12.7_android"));
    // The earlier save went to the official channel. From here the same getters build beta keys
    // and find nothing.
    LoadChannel("beta");
    EXPECT_EQ(LocalVersionStore::ResVersion(), 0);
    EXPECT_EQ(LocalVersionStore::CodeVersion(), 0);
    EXPECT_EQ(LocalVersionStore::FullVersion(), "");

    LocalVersionStore::SaveApplied(VelmoVersionInfo::Parse("1.4.0.20.21_android"));
    EXPECT_EQ(PreferenceStore::GetInt("velmo.hotupdate.resVersion.v2.beta.android.1.4.0"), 20);
    EXPECT_EQ(PreferenceStore::GetInt("velmo.hotupdate.codeVersion.v2.beta.android.1.4.0"), 21);
    EXPECT_EQ(PreferenceStore::GetString("velmo.hotupdate.fullVersion.v2.beta.android.1.4.0"), "1.4.0.20.21_android");
    // Saving for beta has not overwritten the official 12.
    EXPECT_EQ(PreferenceStore::GetInt("velmo.hotupdate.resVersion.v2.official.android.1.4.0"), 12);
}
