/*
 * Checks how the local player's uuid, name, avatar id and device key are created, normalised,
 * overridden for a session and reset, and which of them reach the preference store. The identity
 * lives in static state that the first access fills, so stored values or an override must be in
 * place before any getter runs. Most cases then reload the store, which drops unsaved values and
 * separates what was written to disk from what was merely held in memory.
 */
#include "Scripts/AOT/Boot/LocalPlayerIdentity.h"

#include "Engine/Core/Application.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Utf8.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using Engine::PreferenceStore;
using Engine::Testing::LogCapture;
using Velmo::AOT::LocalPlayerIdentity;

namespace {

// The length must match exactly and upper-case digits are refused. Used with 32 for a generated
// uuid, which therefore has no dashes, and with 64 for a device key.
bool IsLowerHex(const std::string& text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The total of 7 counts code points, not bytes: five random characters after a prefix of two. The
// prefix may take more than one byte per character in UTF-8, so size() would give a different
// number, while substr correctly skips it by bytes.
bool IsGeneratedName(const std::string& name) {
    const std::string prefix(LocalPlayerIdentity::NamePrefix);
    if (name.rfind(prefix, 0) != 0 || Engine::Utf8::CodePointCount(name) != 7) return false;
    for (char c : name.substr(prefix.size()))
        if (LocalPlayerIdentity::RandomAlphabet.find(c) == std::string_view::npos) return false;
    return true;
}

// A persistent data folder of its own; Reload() shows what the next launch would read.
class LocalPlayerIdentityTest : public ::testing::Test {
protected:
    void SetUp() override { Engine::Application::SetPersistentDataFolder(_dir.Path()); }

    // Saves at once, because a value that was only set would be lost at the next Reload.
    static void StoreAndSave(std::string_view key, std::string_view value) {
        PreferenceStore::SetString(key, value);
        PreferenceStore::Save();
    }

    Engine::Testing::TempDir _dir;
};

TEST_F(LocalPlayerIdentityTest, FirstStartCreatesAndStoresIdentityWithGuideFlags) {
    LogCapture log;
    // This first getter creates the whole identity, not just the uuid, so the log capture has to
    // exist before it.
    const std::string uuid = LocalPlayerIdentity::GetUuid();

    EXPECT_TRUE(IsLowerHex(uuid, 32)) << uuid;
    EXPECT_TRUE(IsGeneratedName(LocalPlayerIdentity::GetDisplayName())) << LocalPlayerIdentity::GetDisplayName();
    EXPECT_EQ(LocalPlayerIdentity::GetAvatarId(), 0);
    EXPECT_TRUE(IsLowerHex(LocalPlayerIdentity::GetDeviceKey(), 64));
    EXPECT_EQ(log.Messages(Engine::LogType::Log),
              std::vector<std::string>{"[LocalPlayerIdentity] generated uuid=" + uuid});

    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerUuid"), uuid);
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerName"), LocalPlayerIdentity::GetDisplayName());
    // HasKey tells a stored 0 from a missing entry, and the default of -1 below does the same.
    EXPECT_TRUE(PreferenceStore::HasKey("Velmo.PlayerAvatarId"));
    EXPECT_EQ(PreferenceStore::GetInt("Velmo.PlayerAvatarId", -1), 0);
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerDeviceKey"), LocalPlayerIdentity::GetDeviceKey());
    // The guide flags carry the uuid in their key, so each generated identity has its own pair.
    EXPECT_EQ(PreferenceStore::GetInt("Velmo.LobbyFirstBattle.v1." + uuid), 1);
    EXPECT_EQ(PreferenceStore::GetInt("Velmo.VehicleSelectionGuide.v1." + uuid), 1);
}

TEST_F(LocalPlayerIdentityTest, DefaultNamesArePrefixPlusFiveAlphabetCharacters) {
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        std::string name = LocalPlayerIdentity::CreateDefaultDisplayName();
        ASSERT_TRUE(IsGeneratedName(name)) << name;
        names.insert(name);
    }
    // Leaves room for a few chance repeats in 200 draws, but fails for a generator that keeps
    // returning the same names.
    EXPECT_GT(names.size(), 190u);
}

// A stored identity from an earlier launch, one row per launch (each case is its own process).
struct StoredIdentityCase {
    const char* storedName;
    const char* expectedName;  // nullptr: a generated name
};

// Lets googletest show the stored name when a row fails, instead of the raw bytes of the struct.
void PrintTo(const StoredIdentityCase& c, std::ostream* os) { *os << "stored name \"" << c.storedName << "\""; }

class StoredIdentity : public LocalPlayerIdentityTest, public ::testing::WithParamInterface<StoredIdentityCase> {};

TEST_P(StoredIdentity, IsUsedNormalisedAndWrittenBack) {
    // All four values need normalising: the padded uuid and key are trimmed on reading, and the
    // avatar id of -4 becomes 0.
    PreferenceStore::SetString("Velmo.PlayerUuid", "  stored-uuid \t");
    PreferenceStore::SetString("Velmo.PlayerName", GetParam().storedName);
    PreferenceStore::SetInt("Velmo.PlayerAvatarId", -4);
    PreferenceStore::SetString("Velmo.PlayerDeviceKey", " key ");
    PreferenceStore::Save();
    LogCapture log;

    EXPECT_EQ(LocalPlayerIdentity::GetUuid(), "stored-uuid");
    const std::string name = LocalPlayerIdentity::GetDisplayName();
    if (GetParam().expectedName)
        EXPECT_EQ(name, GetParam().expectedName);
    else
        EXPECT_TRUE(IsGeneratedName(name)) << name;
    EXPECT_EQ(LocalPlayerIdentity::GetAvatarId(), 0);
    EXPECT_EQ(LocalPlayerIdentity::GetDeviceKey(), "key");
    EXPECT_FALSE(log.Contains("generated uuid"));

    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerUuid"), "  stored-uuid \t");  // read trimmed, not rewritten
    // Unlike the uuid, the name and avatar id are written back in their normalised form.
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerName"), name);
    EXPECT_EQ(PreferenceStore::GetInt("Velmo.PlayerAvatarId", -1), 0);
    // Guide flags are set for a uuid that was generated, not for one that was read from the store.
    EXPECT_FALSE(PreferenceStore::HasKey("Velmo.LobbyFirstBattle.v1.stored-uuid"));
}

// Blank names and the reserved name are replaced by a generated one. The reserved name is compared
// after trimming and without regard to case, so "  mERRYoWLS " is caught, but as a whole, so
// "MerryOwls2" is kept.
INSTANTIATE_TEST_SUITE_P(LocalPlayerIdentity, StoredIdentity,
                         ::testing::Values(StoredIdentityCase{"  Alice  ", "Alice"},
                                           StoredIdentityCase{"玩家老王", "玩家老王"},
                                           StoredIdentityCase{"", nullptr},
                                           StoredIdentityCase{" \t ", nullptr},
                                           StoredIdentityCase{"MerryOwls", nullptr},
                                           StoredIdentityCase{"  mERRYoWLS ", nullptr},
                                           StoredIdentityCase{"MerryOwls2", "MerryOwls2"}));

TEST_F(LocalPlayerIdentityTest, SettersNormaliseAndPersist) {
    LocalPlayerIdentity::EnsureInitialized();
    const std::string firstUuid = LocalPlayerIdentity::GetUuid();
    LogCapture log;

    // A blank uuid is ignored and the current one stays, whereas a blank name, set at the end of
    // this test, brings a newly generated name.
    LocalPlayerIdentity::SetUuid("   ");
    EXPECT_EQ(LocalPlayerIdentity::GetUuid(), firstUuid);
    LocalPlayerIdentity::SetUuid(" new-uuid ");
    LocalPlayerIdentity::SetDisplayName("  MerryOwls ");  // the reserved-name rule is for stored names only
    LocalPlayerIdentity::SetAvatarId(-7);
    EXPECT_EQ(LocalPlayerIdentity::GetUuid(), "new-uuid");
    EXPECT_EQ(LocalPlayerIdentity::GetDisplayName(), "MerryOwls");
    EXPECT_EQ(LocalPlayerIdentity::GetAvatarId(), 0);
    LocalPlayerIdentity::SetAvatarId(12);
    EXPECT_TRUE(log.Lines().empty());

    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerUuid"), "new-uuid");
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerName"), "MerryOwls");
    EXPECT_EQ(PreferenceStore::GetInt("Velmo.PlayerAvatarId"), 12);
    // Setting a uuid does not create guide flags for it.
    EXPECT_FALSE(PreferenceStore::HasKey("Velmo.LobbyFirstBattle.v1.new-uuid"));

    LocalPlayerIdentity::SetDisplayName("");
    EXPECT_TRUE(IsGeneratedName(LocalPlayerIdentity::GetDisplayName()));
}

TEST_F(LocalPlayerIdentityTest, OverrideBeforeFirstAccessLeavesStoreUntouched) {
    StoreAndSave("Velmo.PlayerUuid", "device-uuid");
    StoreAndSave("Velmo.PlayerDeviceKey", "device-key");
    LogCapture log;

    // Comes before any getter, so the override becomes the identity without the stored one being
    // loaded. The device key is then a new 64-digit one, not the stored "device-key".
    LocalPlayerIdentity::SetSessionOverride("  stress-7  ");
    EXPECT_EQ(LocalPlayerIdentity::GetUuid(), "stress-7");
    const std::string name = LocalPlayerIdentity::GetDisplayName();
    EXPECT_TRUE(IsGeneratedName(name)) << name;
    EXPECT_EQ(LocalPlayerIdentity::GetAvatarId(), 0);
    EXPECT_TRUE(IsLowerHex(LocalPlayerIdentity::GetDeviceKey(), 64));
    EXPECT_EQ(log.Messages(Engine::LogType::Log),
              std::vector<std::string>{"[LocalPlayerIdentity] session override uuid=stress-7 name=" + name});

    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerUuid"), "device-uuid");
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerDeviceKey"), "device-key");
    // The generated name and the avatar id of the session must not even create their entries.
    EXPECT_FALSE(PreferenceStore::HasKey("Velmo.PlayerName"));
    EXPECT_FALSE(PreferenceStore::HasKey("Velmo.PlayerAvatarId"));
}

TEST_F(LocalPlayerIdentityTest, OverrideNameIsTakenAsGivenEvenWhenReserved) {
    // The given name is trimmed, but the rule that replaces the reserved name is not applied to
    // it.
    LocalPlayerIdentity::SetSessionOverride("s1", " MerryOwls ");
    EXPECT_EQ(LocalPlayerIdentity::GetDisplayName(), "MerryOwls");
}

TEST_F(LocalPlayerIdentityTest, UnderOverrideOnlySetUuidStaysInMemory) {
    StoreAndSave("Velmo.PlayerUuid", "device-uuid");
    LocalPlayerIdentity::SetSessionOverride("stress-1", "Bot");

    // Of these three setters, the uuid changes in memory alone. The name and avatar id are saved
    // even during an override, which the reload below confirms with "Bot2" and 3.
    LocalPlayerIdentity::SetUuid("other");
    LocalPlayerIdentity::SetDisplayName(" Bot2 ");
    LocalPlayerIdentity::SetAvatarId(3);
    EXPECT_EQ(LocalPlayerIdentity::GetUuid(), "other");

    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerUuid"), "device-uuid");
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerName"), "Bot2");
    EXPECT_EQ(PreferenceStore::GetInt("Velmo.PlayerAvatarId"), 3);
}

TEST_F(LocalPlayerIdentityTest, OverrideAfterInitialisationSwapsUuidAndNameAtOnce) {
    // This first call also initialises the stored identity, so the overrides below meet one that
    // already exists.
    LocalPlayerIdentity::SetAvatarId(5);
    const std::string name = LocalPlayerIdentity::GetDisplayName();
    const std::string key = LocalPlayerIdentity::GetDeviceKey();

    // Without a name argument the current name stays; the second override passes one and replaces
    // it. Avatar id and device key are untouched by both.
    LocalPlayerIdentity::SetSessionOverride("s1");
    EXPECT_EQ(LocalPlayerIdentity::GetUuid(), "s1");
    EXPECT_EQ(LocalPlayerIdentity::GetDisplayName(), name);
    LocalPlayerIdentity::SetSessionOverride("s2", "Named");
    EXPECT_EQ(LocalPlayerIdentity::GetUuid(), "s2");
    EXPECT_EQ(LocalPlayerIdentity::GetDisplayName(), "Named");
    EXPECT_EQ(LocalPlayerIdentity::GetAvatarId(), 5);
    EXPECT_EQ(LocalPlayerIdentity::GetDeviceKey(), key);
}

TEST_F(LocalPlayerIdentityTest, BlankOverrideKeepsValuesUntilResetRebuildsStoredIdentity) {
    LocalPlayerIdentity::SetSessionOverride("s1", "Bot");
    const std::string overrideKey = LocalPlayerIdentity::GetDeviceKey();
    // Ends the override without changing the values in use: uuid and name stay until the identity
    // is next rebuilt.
    LocalPlayerIdentity::SetSessionOverride("  ");
    EXPECT_EQ(LocalPlayerIdentity::GetUuid(), "s1");
    EXPECT_EQ(LocalPlayerIdentity::GetDisplayName(), "Bot");

    LogCapture log;
    // With the override gone and nothing stored, the reset generates a complete identity and saves
    // it.
    LocalPlayerIdentity::ResetLocalAccount();
    const std::string uuid = LocalPlayerIdentity::GetUuid();
    EXPECT_TRUE(IsLowerHex(uuid, 32)) << uuid;
    EXPECT_TRUE(IsGeneratedName(LocalPlayerIdentity::GetDisplayName()));
    EXPECT_NE(LocalPlayerIdentity::GetDeviceKey(), overrideKey);
    EXPECT_TRUE(log.Contains("[LocalPlayerIdentity] generated uuid=" + uuid));
    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerUuid"), uuid);
}

TEST_F(LocalPlayerIdentityTest, ResetReplacesIdentityAndKeepsOldGuideFlags) {
    LocalPlayerIdentity::SetAvatarId(9);
    LocalPlayerIdentity::SetDisplayName("Alice");
    const std::string oldUuid = LocalPlayerIdentity::GetUuid();
    const std::string oldKey = LocalPlayerIdentity::GetDeviceKey();
    // Reading the key twice gives the same value, so a different key after the reset must come
    // from the reset itself.
    EXPECT_EQ(LocalPlayerIdentity::GetDeviceKey(), oldKey);

    LocalPlayerIdentity::ResetLocalAccount();
    const std::string newUuid = LocalPlayerIdentity::GetUuid();
    EXPECT_NE(newUuid, oldUuid);
    EXPECT_NE(LocalPlayerIdentity::GetDeviceKey(), oldKey);
    EXPECT_TRUE(IsLowerHex(LocalPlayerIdentity::GetDeviceKey(), 64));
    EXPECT_TRUE(IsGeneratedName(LocalPlayerIdentity::GetDisplayName()));
    EXPECT_EQ(LocalPlayerIdentity::GetAvatarId(), 0);

    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerUuid"), newUuid);
    EXPECT_EQ(PreferenceStore::GetInt("Velmo.PlayerAvatarId", -1), 0);
    // The old player's flag survives because the reset leaves entries under the old uuid alone;
    // the new uuid gets flags of its own.
    EXPECT_EQ(PreferenceStore::GetInt("Velmo.LobbyFirstBattle.v1." + oldUuid), 1);
    EXPECT_EQ(PreferenceStore::GetInt("Velmo.LobbyFirstBattle.v1." + newUuid), 1);
    EXPECT_EQ(PreferenceStore::GetInt("Velmo.VehicleSelectionGuide.v1." + newUuid), 1);
}

TEST_F(LocalPlayerIdentityTest, ResetUnderOverrideClearsStoreAndBuildsOverrideWithNewKey) {
    StoreAndSave("Velmo.PlayerUuid", "device-uuid");
    StoreAndSave("Velmo.PlayerName", "Alice");
    LocalPlayerIdentity::SetSessionOverride("s1", "Bot");
    const std::string key = LocalPlayerIdentity::GetDeviceKey();

    // The override is still active, so the rebuilt identity takes uuid and name from it again, and
    // the device key is the part that changes.
    LocalPlayerIdentity::ResetLocalAccount();
    EXPECT_EQ(LocalPlayerIdentity::GetUuid(), "s1");
    EXPECT_EQ(LocalPlayerIdentity::GetDisplayName(), "Bot");
    EXPECT_NE(LocalPlayerIdentity::GetDeviceKey(), key);
    PreferenceStore::Reload();
    // The reset removes the device's own entries, and the identity rebuilt from the override
    // writes nothing in their place.
    EXPECT_FALSE(PreferenceStore::HasKey("Velmo.PlayerUuid"));
    EXPECT_FALSE(PreferenceStore::HasKey("Velmo.PlayerName"));
}

TEST_F(LocalPlayerIdentityTest, UnsavableStoreKeepsTheIdentityInMemoryWithAWarning) {
    // A directory at the store's path cannot be written as a file, so each save in this test
    // fails.
    std::filesystem::create_directories(PreferenceStore::FilePath());  // the store's file is a folder
    LogCapture log;

    const std::string uuid = LocalPlayerIdentity::GetUuid();
    EXPECT_TRUE(IsLowerHex(uuid, 32)) << uuid;
    EXPECT_TRUE(log.Contains("[LocalPlayerIdentity] PreferenceStore.Save failed: ", Engine::LogType::Warning));
    // Initialised once: later calls neither rebuild the identity nor throw.
    EXPECT_EQ(LocalPlayerIdentity::GetUuid(), uuid);
    // No Reload here: the value exists in the store's memory alone, and reloading would discard
    // it.
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerUuid"), uuid);

    // Setters and reset must still take effect in memory when their save fails.
    LocalPlayerIdentity::SetDisplayName("Alice");
    LocalPlayerIdentity::SetAvatarId(3);
    LocalPlayerIdentity::SetUuid("u2");
    EXPECT_EQ(LocalPlayerIdentity::GetDisplayName(), "Alice");
    EXPECT_EQ(LocalPlayerIdentity::GetAvatarId(), 3);
    EXPECT_EQ(LocalPlayerIdentity::GetUuid(), "u2");
    LocalPlayerIdentity::ResetLocalAccount();
    EXPECT_NE(LocalPlayerIdentity::GetUuid(), "u2");
}

}  // namespace
