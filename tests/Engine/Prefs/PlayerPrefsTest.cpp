/*
 * Checks when preferences reach the disk and what remains after a failed save or a damaged file.
 * Each test works in its own temporary folder, and Reload plays the part of a restart by replacing
 * the values in memory with those in the file. A hook that runs during Save lets a test break it
 * off midway.
 */
#include "Engine/Core/Application.h"
#include "Engine/Prefs/Internal/PlayerPrefsHooks.h"
#include "Engine/Prefs/PlayerPrefs.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Engine;

namespace {

class PlayerPrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::SetPersistentDataPath(dir.Path());
        // The values are shared by all tests, so they are reloaded once the path points to the new
        // folder.
        PlayerPrefs::Reload();
    }
    // The hook is global too; left in place it would make saves in later tests throw.
    void TearDown() override { Internal::PlayerPrefsBeforeRenameHook() = nullptr; }

    static std::string ReadFile(const std::string& path) {
        // Binary mode prevents newline translation, so comparisons are byte for byte.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    Testing::TempDir dir;
};

}  // namespace

TEST_F(PlayerPrefsTest, ValuesSurviveARestartOnlyAfterSave) {
    PlayerPrefs::SetString("Velmo.PlayerName", "玩家");
    PlayerPrefs::SetInt("velmo.count", -7);
    PlayerPrefs::Save();
    PlayerPrefs::SetString("unsaved", "x");
    PlayerPrefs::Reload();
    EXPECT_EQ(PlayerPrefs::GetString("Velmo.PlayerName"), "玩家");
    EXPECT_EQ(PlayerPrefs::GetInt("velmo.count"), -7);
    EXPECT_FALSE(PlayerPrefs::HasKey("unsaved"));
}

TEST_F(PlayerPrefsTest, AKeyHoldsOneKindOfValue) {
    PlayerPrefs::SetInt("k", 5);
    // Reading a key as the other kind gives the default instead of a converted value.
    EXPECT_EQ(PlayerPrefs::GetString("k", "def"), "def");
    PlayerPrefs::SetString("k", "text");
    EXPECT_EQ(PlayerPrefs::GetInt("k", 9), 9);
    EXPECT_TRUE(PlayerPrefs::HasKey("k"));
    PlayerPrefs::DeleteKey("k");
    EXPECT_FALSE(PlayerPrefs::HasKey("k"));
    EXPECT_EQ(PlayerPrefs::GetString("k", "def"), "def");
}

TEST_F(PlayerPrefsTest, InterruptedSaveLeavesThePreviousFileIntact) {
    PlayerPrefs::SetString("a", "first");
    PlayerPrefs::Save();
    const std::string before = ReadFile(PlayerPrefs::FilePath());

    PlayerPrefs::SetString("a", "second");
    Internal::PlayerPrefsBeforeRenameHook() = [] { throw IOException("power lost"); };
    EXPECT_THROW(PlayerPrefs::Save(), IOException);
    EXPECT_EQ(ReadFile(PlayerPrefs::FilePath()), before);

    Internal::PlayerPrefsBeforeRenameHook() = nullptr;
    // Memory still holds "second" after the failed save; reloading shows what the file kept.
    PlayerPrefs::Reload();
    EXPECT_EQ(PlayerPrefs::GetString("a"), "first");
}

TEST_F(PlayerPrefsTest, DamagedFileStartsEmptyWithAWarning) {
    // The JSON breaks off inside a string. The temporary stream closes at the end of this
    // statement, so the text is on disk before Reload.
    std::ofstream(PlayerPrefs::FilePath()) << "{\"a\": \"trunc";
    Testing::LogCapture log;
    PlayerPrefs::Reload();
    EXPECT_FALSE(PlayerPrefs::HasKey("a"));
    EXPECT_EQ(log.Count(LogType::Warning), 1u);
    // The store must stay usable after the damage: a new save replaces the broken file.
    PlayerPrefs::SetString("b", "ok");
    PlayerPrefs::Save();
    PlayerPrefs::Reload();
    EXPECT_EQ(PlayerPrefs::GetString("b"), "ok");
}

TEST_F(PlayerPrefsTest, SaveIntoAnUnwritableFolderThrows) {
    // A plain file stands where the folder should be, so nothing can be created beneath it.
    std::ofstream(dir.File("not-a-folder")) << "x";
    Application::SetPersistentDataPath(dir.File("not-a-folder"));
    PlayerPrefs::SetString("a", "b");
    EXPECT_THROW(PlayerPrefs::Save(), IOException);
}
