/*
 * Exercises the preference store from memory to disk and back: values are set, saved to a JSON
 * file and read again with Reload, which stands in for a restart. The store is static and outlives
 * a test, so the fixture points it at a temporary folder and reloads before the test body runs.
 * Several tests write the file by hand to see what loading makes of damaged text or odd numbers.
 * Others make Save fail and look at what it throws or leaves on disk.
 */
#include "Engine/Core/Application.h"
#include "Engine/Prefs/Internal/PreferenceStoreHooks.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

using namespace Engine;

namespace {

class PreferenceStoreTest : public ::testing::Test {
protected:
    // The folder comes first, because Reload then drops what an earlier test left in memory and
    // reads from the new place.
    void SetUp() override {
        Application::SetPersistentDataFolder(dir.Path());
        PreferenceStore::Reload();
    }
    // The hook is shared by the whole process, so one left set would make the next test's Save
    // throw.
    void TearDown() override { Internal::PreferenceStoreBeforeRenameHook() = nullptr; }

    // Reads in binary so that comparisons are byte for byte. A file that can't be opened gives an
    // empty string.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // GoogleTest builds a new fixture object for each test, so no two tests share this folder
    // object.
    Testing::TempDir dir;
};

}  // namespace

TEST_F(PreferenceStoreTest, ValuesSurviveARestartOnlyAfterSave) {
    PreferenceStore::SetString("Velmo.PlayerName", "玩家");
    PreferenceStore::SetInt("velmo.count", -7);
    PreferenceStore::Save();
    // Set after Save, so it lives only in memory and the Reload below must discard it.
    PreferenceStore::SetString("unsaved", "x");
    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerName"), "玩家");
    EXPECT_EQ(PreferenceStore::GetInt("velmo.count"), -7);
    EXPECT_FALSE(PreferenceStore::HasKey("unsaved"));
}

TEST_F(PreferenceStoreTest, AKeyHoldsOneKindOfValue) {
    PreferenceStore::SetInt("k", 5);
    EXPECT_EQ(PreferenceStore::GetString("k", "def"), "def");
    // Storing text replaces the number 5 instead of sitting beside it. GetInt therefore falls back
    // to 9, and one DeleteKey leaves nothing under the key.
    PreferenceStore::SetString("k", "text");
    EXPECT_EQ(PreferenceStore::GetInt("k", 9), 9);
    EXPECT_TRUE(PreferenceStore::HasKey("k"));
    PreferenceStore::DeleteKey("k");
    EXPECT_FALSE(PreferenceStore::HasKey("k"));
    EXPECT_EQ(PreferenceStore::GetString("k", "def"), "def");
}

TEST_F(PreferenceStoreTest, InterruptedSaveLeavesThePreviousFileIntact) {
    PreferenceStore::SetString("a", "first");
    PreferenceStore::Save();
    const std::string before = ReadFile(PreferenceStore::FilePath());

    PreferenceStore::SetString("a", "second");
    // Throws from inside Save, once the new value is set but before the file on disk has been
    // replaced. The bytes read afterwards must still be those holding "first".
    Internal::PreferenceStoreBeforeRenameHook() = [] { throw IOException("power lost"); };
    EXPECT_THROW(PreferenceStore::Save(), IOException);
    EXPECT_EQ(ReadFile(PreferenceStore::FilePath()), before);

    Internal::PreferenceStoreBeforeRenameHook() = nullptr;
    // Memory still holds "second" here; reloading shows that the file alone brings back "first".
    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("a"), "first");
}

TEST_F(PreferenceStoreTest, DamagedFileStartsEmptyWithAWarning) {
    // The text stops inside a string value. The unnamed stream closes at the end of this
    // statement, so the bytes are on disk before Reload reads them.
    std::ofstream(PreferenceStore::FilePath()) << "{\"a\": \"trunc";
    Testing::LogCapture log;
    PreferenceStore::Reload();
    EXPECT_FALSE(PreferenceStore::HasKey("a"));
    EXPECT_EQ(log.Count(LogType::Warning), 1u);
    PreferenceStore::SetString("b", "ok");
    PreferenceStore::Save();
    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("b"), "ok");
}

TEST_F(PreferenceStoreTest, DamagedFileIsKeptAsideBeforeASaveReplacesIt) {
    namespace fs = std::filesystem;
    // Copies kept from earlier damage, oldest first, and a file of the person's own.
    const std::string older[] = {"preferences.json.damaged-20250101T000000.000Z",
                                 "preferences.json.damaged-20250101T000000.000Z-1",
                                 "preferences.json.damaged-20260101T000000.000Z"};
    // Each old copy holds its own name as content. With the new copy there will be four, one more
    // than is kept, so older[0] has to go.
    for (const std::string& name : older) std::ofstream(dir.File(name)) << name;
    std::ofstream(dir.File("preferences.json.bak")) << "mine";
    // A hand edit with a trailing comma.
    const std::string edited = "{\n\t\"Velmo.BootstrapServerBaseUrl\": \"https://api.example.com/velmo\",\n}\n";
    std::ofstream(PreferenceStore::FilePath()) << edited;

    Testing::LogCapture log;
    PreferenceStore::Reload();
    EXPECT_FALSE(PreferenceStore::HasKey("Velmo.BootstrapServerBaseUrl"));
    PreferenceStore::SetString("Velmo.PlayerUuid", "0123456789abcdef0123456789abcdef");
    PreferenceStore::Save();

    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        // With a start position of 0, rfind matches only at the beginning, which makes this a
        // prefix test.
        if (name.rfind("preferences.json.damaged-", 0) == 0) kept.push_back(name);
    }
    // Directory order is unspecified. The time stamps have a fixed width, so sorting by name also
    // sorts by time, and a name ending in "Z-1" comes after the same name ending in "Z".
    std::sort(kept.begin(), kept.end());
    // The newest three: the two newest earlier copies and the new one, whose name says when.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], older[1]);
    EXPECT_EQ(kept[1], older[2]);
    const std::string copy = kept[2];
    // Only the length of the sample name matters: with the closing 'Z' it shows that no "-1" style
    // suffix was added.
    EXPECT_EQ(copy.size(), std::string("preferences.json.damaged-20270102T101203.123Z").size()) << copy;
    EXPECT_EQ(copy.back(), 'Z');
    // Holds as long as the system clock is later than the stamp in older[2].
    EXPECT_GT(copy, older[2]);
    EXPECT_EQ(ReadFile(dir.File(copy)), edited);
    // This name lacks the "damaged-" prefix, so the pruning must leave it alone.
    EXPECT_EQ(ReadFile(dir.File("preferences.json.bak")), "mine");

    const auto warnings = log.Messages(LogType::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("[PreferenceStore] damaged preference file ignored, starting empty: ", 0), 0u);
    EXPECT_NE(warnings[0].find("; kept as " + dir.File(copy)), std::string::npos) << warnings[0];

    // The store itself carries on from the save.
    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerUuid"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(log.Count(LogType::Warning), 1u);
}

TEST_F(PreferenceStoreTest, SaveIntoAnUnwritableFolderThrows) {
    // An ordinary file stands where the folder should be. Unlike permission bits, this stops even
    // a root user from writing.
    std::ofstream(dir.File("not-a-folder")) << "x";
    Application::SetPersistentDataFolder(dir.File("not-a-folder"));
    PreferenceStore::SetString("a", "b");
    EXPECT_THROW(PreferenceStore::Save(), IOException);
}

TEST_F(PreferenceStoreTest, StoredNumbersAreIntegersOnlyWithin32Bits) {
    struct Case {
        const char* json;
        std::optional<std::int32_t> value;
    };
    // Both ends of the 32-bit range and their neighbours one step outside. 4294967295 would turn
    // into -1 if it were merely narrowed, and the two longest numbers no longer fit a signed
    // 64-bit integer.
    const Case cases[] = {
        {"7", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"4294967295", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.json);
        std::ofstream(PreferenceStore::FilePath(), std::ios::trunc) << "{\"n\": " << k.json << "}";
        PreferenceStore::Reload();
        // A number that doesn't fit is not stored at all, so HasKey is false too. 42 is none of
        // the inputs, so getting it proves the default was used.
        EXPECT_EQ(PreferenceStore::HasKey("n"), k.value.has_value());
        EXPECT_EQ(PreferenceStore::GetInt("n", 42), k.value.value_or(42));
    }
}
