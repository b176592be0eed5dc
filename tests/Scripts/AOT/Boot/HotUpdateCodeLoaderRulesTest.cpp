/*
 * Checks the small rules the code loader is built on, without loading any code: joining addresses,
 * comparing digests, vetting names before they become path parts, splitting the metadata list, and
 * replacing files whole. The string rules are tested as plain input and output, the file rules in
 * a temporary folder. The file functions report failure through a false result and an error text.
 */
#include "Scripts/AOT/Boot/Internal/HotUpdateCodeLoaderRules.h"

#include "Engine/Util/Crypto.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace Velmo::AOT::Internal {
namespace {

TEST(HotUpdateCodeLoaderRules, JoinStreamingUrlKeepsExactlyOneSlashBetweenTheParts) {
    struct Case {
        const char* root;
        const char* relative;
        const char* url;
    };
    const Case cases[] = {
        {"jar:file:///app.apk!/assets/HotUpdateBaseline/android", "Velmo.HotUpdate.dll",
         "jar:file:///app.apk!/assets/HotUpdateBaseline/android/Velmo.HotUpdate.dll"},
        {"/data//", "//AOT/a.dll", "/data/AOT/a.dll"},
        {"", "x", "/x"},
        {"root", "", "root/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " + " + c.relative);
        EXPECT_EQ(JoinStreamingUrl(c.root, c.relative), c.url);
    }
}

TEST(HotUpdateCodeLoaderRules, HashMatchesTrimmedAndIgnoringLetterCase) {
    const std::string bytes = "assembly image";
    const std::string hex = Engine::Crypto::Sha256Hex(bytes);
    std::string upper = hex;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    EXPECT_TRUE(Sha256Matches(bytes, hex));
    EXPECT_TRUE(Sha256Matches(bytes, upper + " "));
    EXPECT_TRUE(Sha256Matches(bytes, "\t" + hex + "\n"));
    EXPECT_FALSE(Sha256Matches(bytes, ""));
    // 63 digits, one short of a full digest: a matching prefix is not enough.
    EXPECT_FALSE(Sha256Matches(bytes, hex.substr(0, 63)));
    EXPECT_FALSE(Sha256Matches(bytes + "!", hex));
    // White space inside the digits is not ignored.
    EXPECT_FALSE(Sha256Matches(bytes, hex.substr(0, 32) + " " + hex.substr(32)));
}

TEST(HotUpdateCodeLoaderRules, OnlySinglePlainComponentsMayBecomePathParts) {
    struct Case {
        std::string name;
        bool plain;
    };
    // Dots are refused just when they make up "." or "..", so "..." and "a..b" pass. The names
    // with a null byte are built with an explicit length, since a plain literal would end there
    // and the test would see ".." or "a" instead.
    const Case cases[] = {
        {"mscorlib.dll.bytes", true}, {"android", true}, {"...", true}, {"a..b", true},
        {"", false},  {".", false}, {"..", false}, {"a/b", false}, {"a\\b", false}, {"/abs", false},
        {std::string("..\0", 3), false}, {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPlainPathComponent(c.name), c.plain);
    }
}

TEST(HotUpdateCodeLoaderRules, AotListSplitsAtLineBreaksTrimsAndKeepsRepeats) {
    // "\r\n", "\n" and a lone "\r" all end a line, and lines that are blank after trimming are
    // dropped. The literal is split after \xBF because the a of "a.dll" would be read as another
    // hex digit.
    const auto names = ParseAotList("\xEF\xBB\xBF" "a.dll\r\n\r\n  b.dll \rc.dll\n\t\na.dll\n# not a comment");
    // A byte-order mark is not white space; the packaged-file reader removes it before parsing.
    const std::vector<std::string> expected = {"\xEF\xBB\xBF" "a.dll", "b.dll", "c.dll", "a.dll", "# not a comment"};
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(ParseAotList("").empty());
    EXPECT_TRUE(ParseAotList(" \r\n \n").empty());
}

TEST(HotUpdateCodeLoaderRules, ReplacedFileIsWholeOrUntouchedAndLeavesNoPartFile) {
    namespace fs = std::filesystem;
    Engine::Testing::TempDir dir;
    const std::string path = dir.File("A.dll");
    std::string error;
    std::string bytes;

    ASSERT_TRUE(TryReplaceAllBytes(path, "first", error)) << error;
    // The explicit length of 7 carries the null byte along, which shows that content is handled as
    // bytes and not as C strings.
    ASSERT_TRUE(TryReplaceAllBytes(path, std::string("se\0cond", 7), error)) << error;
    ASSERT_TRUE(TryReadAllBytes(path, bytes, error)) << error;
    EXPECT_EQ(bytes, std::string("se\0cond", 7));
    // Empty content is valid and leaves a file of zero bytes, not a missing one.
    ASSERT_TRUE(TryReplaceAllBytes(path, "", error)) << error;
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_FALSE(fs::exists(path + ".part"));

    // A folder in the file's place cannot be replaced: it stays, and no stray part file remains.
    const std::string folder = dir.File("B.dll");
    fs::create_directory(folder);
    EXPECT_FALSE(TryReplaceAllBytes(folder, "x", error));
    EXPECT_NE(error.find("B.dll"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(fs::exists(folder + ".part"));

    // The parent folder is not created on the way; a missing one is a failure.
    EXPECT_FALSE(TryReplaceAllBytes(dir.File("missing/C.dll"), "x", error));
    EXPECT_FALSE(TryReadAllBytes(dir.File("missing/C.dll"), bytes, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(TryReadAllBytes(folder, bytes, error));
}

}  // namespace
}  // namespace Velmo::AOT::Internal
