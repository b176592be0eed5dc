/*
 * Covers saving, reloading and failure handling of the preference store, and which stored numbers
 * count as integers. Values are changed in memory, written by Save and read back by Reload, so a
 * test controls exactly what the file holds at each step. Some tests write the file directly to
 * present content that Save would not produce.
 */
#include "Engine/Core/Application.h"
#include "Engine/Prefs/Internal/PreferenceStoreHooks.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

using namespace Engine;

namespace {

class PreferenceStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to be set first, since Reload reads from wherever it points and so
        // discards what an earlier test left in memory.
        Application::SetPersistentDataFolder(dir.Path());
        PreferenceStore::Reload();
    }
    // Runs even when a test fails partway, so a throwing hook cannot leak into the next one.
    void TearDown() override { Internal::PreferenceStoreBeforeRenameHook() = nullptr; }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    Testing::TempDir dir;
};

}  // namespace

TEST_F(PreferenceStoreTest, ValuesSurviveARestartOnlyAfterSave) {
    PreferenceStore::SetString("Velmo.PlayerName", "玩家");
    PreferenceStore::SetInt("velmo.count", -7);
    PreferenceStore::Save();
    PreferenceStore::SetString("unsaved", "x");
    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("Velmo.PlayerName"), "玩家");
    EXPECT_EQ(PreferenceStore::GetInt("velmo.count"), -7);
    EXPECT_FALSE(PreferenceStore::HasKey("unsaved"));
}

TEST_F(PreferenceStoreTest, AKeyHoldsOneKindOfValue) {
    PreferenceStore::SetInt("k", 5);
    EXPECT_EQ(PreferenceStore::GetString("k", "def"), "def");
    // Storing text under the same key replaces the number, so the integer read below falls back to
    // 9.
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
    // A snapshot of the whole file, so that even a partial write by the failing save would be
    // noticed.
    const std::string before = ReadFile(PreferenceStore::FilePath());

    PreferenceStore::SetString("a", "second");
    Internal::PreferenceStoreBeforeRenameHook() = [] { throw IOException("power lost"); };
    EXPECT_THROW(PreferenceStore::Save(), IOException);
    EXPECT_EQ(ReadFile(PreferenceStore::FilePath()), before);

    Internal::PreferenceStoreBeforeRenameHook() = nullptr;
    PreferenceStore::Reload();
    EXPECT_EQ(PreferenceStore::GetString("a"), "first");
}

TEST_F(PreferenceStoreTest, DamagedFileStartsEmptyWithAWarning) {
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

TEST_F(PreferenceStoreTest, SaveIntoAnUnwritableFolderThrows) {
    std::ofstream(dir.File("not-a-folder")) << "x";
    Application::SetPersistentDataFolder(dir.File("not-a-folder"));
    PreferenceStore::SetString("a", "b");
    EXPECT_THROW(PreferenceStore::Save(), IOException);
}

TEST_F(PreferenceStoreTest, StoredNumbersAreIntegersOnlyWithin32Bits) {
    struct Case {
        const char* json;
        // An empty optional means the number is refused and the key counts as absent.
        std::optional<std::int32_t> value;
    };
    // The rows sit on both sides of the 32-bit limits: 2147483647 is kept and 2147483648 is
    // refused. Larger values guard against wrapping, as 4294967295 cut to 32 bits would read as
    // -1. The last two whole numbers lie beyond the signed 64-bit range.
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
        // The number goes into the file as raw text, and truncation removes the previous row's
        // content.
        std::ofstream(PreferenceStore::FilePath(), std::ios::trunc) << "{\"n\": " << k.json << "}";
        PreferenceStore::Reload();
        EXPECT_EQ(PreferenceStore::HasKey("n"), k.value.has_value());
        // No row stores 42, so getting it back can only mean the default was used; a refused
        // number is neither clamped nor rounded.
        EXPECT_EQ(PreferenceStore::GetInt("n", 42), k.value.value_or(42));
    }
}
