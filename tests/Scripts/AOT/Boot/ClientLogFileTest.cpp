/*
 * Drives the rotating log file directly: TryOpen moves the current file to the previous one and
 * starts an empty one, Append writes through to disk, and ReadRecent joins the tails of both
 * within a byte budget. The open folder, the running size and the stopped state belong to the
 * class and not to an object, so tests move between states by calling TryOpen again. Results are
 * mostly checked on disk, without going through the class's own reader. Failures are provoked with
 * real obstacles: a file in a folder's place, a folder in a file's place, and a lowered file-size
 * limit.
 */
#include "Scripts/AOT/Boot/ClientLogFile.h"

#include "tests/Support/LogCapture.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>

using Velmo::ClientLogFile;
namespace fs = std::filesystem;

namespace {

const std::string Marker = "... earlier logs truncated ...\n";
const std::string Separator = "--- previous launch ---\n";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the whole content and closes the file before returning, so the code under test sees the
// finished text.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Passes the true byte count. Tests that need a count different from the text's size call
// ClientLogFile::Append themselves.
void Append(const std::string& text) { ClientLogFile::Append(text, static_cast<std::int32_t>(text.size())); }

// Numbered lines of exactly `width` bytes each (line feed included), "L0001....\n".
std::string Lines(int count, int width, int first = 0) {
    std::string out;
    for (int i = first; i < first + count; ++i) {
        std::string line = "L" + std::to_string(1000 + i);
        line.resize(static_cast<std::size_t>(width - 1), '.');
        out += line + "\n";
    }
    return out;
}

class ClientLogFileTest : public ::testing::Test {
protected:
    void SetUp() override { Engine::Log::SetStderrEnabled(false); }
    // Reads the disk and not the class, so a line held back in a buffer would show as missing.
    std::string Current() const { return ReadFile(dir.File("game-log.txt")); }
    std::string Previous() const { return ReadFile(dir.File("game-log-pre.txt")); }
    Engine::Testing::TempDir dir;
};

}  // namespace

TEST_F(ClientLogFileTest, EveryOpenRotatesTheCurrentFileIntoThePreviousOne) {
    WriteFile(dir.File("game-log.txt"), "launch 1\n");
    WriteFile(dir.File("game-log-pre.txt"), "launch 0\n");

    ASSERT_TRUE(ClientLogFile::TryOpen(dir.Path()));
    // One previous file is kept, so "launch 0" is gone once "launch 1" has moved into its place.
    EXPECT_EQ(Previous(), "launch 1\n");
    EXPECT_EQ(Current(), "");

    Append("launch 2\n");
    EXPECT_EQ(Current(), "launch 2\n");  // on disk before Append returned

    ASSERT_TRUE(ClientLogFile::TryOpen(dir.Path()));  // the next launch
    EXPECT_EQ(Previous(), "launch 2\n");
    EXPECT_EQ(Current(), "");
    // With an empty current file the previous text comes back alone, without a separator.
    EXPECT_EQ(ClientLogFile::ReadRecent(1000), "launch 2\n");
}

TEST_F(ClientLogFileTest, OpenCreatesMissingFoldersAndRefusesUnusableOnes) {
    std::string nested = dir.File("a/b/c");
    ASSERT_TRUE(ClientLogFile::TryOpen(nested));
    EXPECT_TRUE(fs::exists(nested + "/game-log.txt"));

    EXPECT_FALSE(ClientLogFile::TryOpen(""));

    WriteFile(dir.File("plain"), "x");
    EXPECT_FALSE(ClientLogFile::TryOpen(dir.File("plain/logs")));
    Append("dropped\n");  // the failed open stopped file logging
    // The failed open does not fall back to the folder that was open before, so the dropped line
    // must not turn up there.
    EXPECT_EQ(ReadFile(nested + "/game-log.txt"), "");

    ASSERT_TRUE(ClientLogFile::TryOpen(nested));  // a new open resumes it
    Append("kept\n");
    EXPECT_EQ(ReadFile(nested + "/game-log.txt"), "kept\n");
}

TEST_F(ClientLogFileTest, RotatesRightAfterTheLineThatPassesTheSizeLimit) {
    WriteFile(dir.File("game-log.txt"), "previous launch\n");
    ASSERT_TRUE(ClientLogFile::TryOpen(dir.Path()));

    // The limit adds up the callers' counts: reaching it exactly does not rotate, passing it does.
    ClientLogFile::Append("first\n", ClientLogFile::MaxFileBytes);
    EXPECT_EQ(Current(), "first\n");
    // The running size was exactly MaxFileBytes and is now one above it. The rotation comes after
    // the write, so the line that passes the limit stays in the file being retired.
    ClientLogFile::Append("second\n", 1);
    EXPECT_EQ(Previous(), "first\nsecond\n");  // the previous launch's log is gone
    EXPECT_EQ(Current(), "");

    // The running size starts again from zero after a rotation; otherwise this line would rotate
    // at once and leave the current file empty.
    Append("third\n");
    EXPECT_EQ(Current(), "third\n");
    EXPECT_EQ(ClientLogFile::ReadRecent(1000), "first\nsecond\n" + Separator + "third\n");
}

TEST_F(ClientLogFileTest, RotationOnRealBytes) {
    ASSERT_TRUE(ClientLogFile::TryOpen(dir.Path()));
    const std::string block = Lines(1024, 1024);  // 1 MiB
    // Eight blocks of 1024 lines with 1024 bytes make 8388608 bytes, which just meets the limit.
    // The 5 bytes that follow pass it.
    for (int i = 0; i < 8; ++i) Append(block);
    EXPECT_EQ(Current().size(), 8u * 1024 * 1024);
    Append("over\n");
    EXPECT_EQ(Previous().size(), 8u * 1024 * 1024 + 5);
    EXPECT_EQ(Current(), "");
}

TEST_F(ClientLogFileTest, EmptyOrZeroSizedLinesAreIgnored) {
    ASSERT_TRUE(ClientLogFile::TryOpen(dir.Path()));
    // Either condition is enough to ignore the call: empty text with a positive count, or real
    // text with a count of zero or less.
    ClientLogFile::Append("", 5);
    ClientLogFile::Append("x\n", 0);
    ClientLogFile::Append("y\n", -3);
    EXPECT_EQ(Current(), "");
}

TEST_F(ClientLogFileTest, ReadRecentWithinByteBudget) {
    struct Case {
        const char* name;
        std::string current, previous;
        int maxBytes;
        std::string expected;
    };
    const std::string cur250 = Lines(10, 25);
    const std::string prev1000 = Lines(40, 25, 100);
    const std::string cur40 = Lines(2, 20, 200);
    // The budget covers log text but not the marker or the separator: in the second case 50 + 40
    // bytes of lines come back for a budget of 100, with both added on top. When the current file
    // alone uses up the budget, the previous file is left out without a marker.
    const Case cases[] = {
        // The last 100 of 250 bytes begin with line 6, which counts as partial: lines 7..9 remain,
        // and the previous file is not read.
        {"current over budget", cur250, prev1000, 100, Marker + cur250.substr(175)},
        // 60 bytes left for the previous file: they start inside its line 37 (925..949).
        {"current under budget", cur40, prev1000, 100, Marker + prev1000.substr(950) + Separator + cur40},
        {"current exactly the budget", cur250, prev1000, 250, cur250},
        {"both fit", cur40, "old\n", 100, "old\n" + Separator + cur40},
        {"empty current", "", "old line\n", 100, "old line\n"},
        {"neither", "", "", 100, ""},
        // The kept tail is one partial line: nothing of it is shown.
        {"tail without a line feed", std::string(250, 'x'), "", 100, Marker},
        {"line feed only at the end", std::string(249, 'x') + "\n", "", 100, Marker},
        {"zero budget", cur40, prev1000, 0, ""},
        {"negative budget", cur40, prev1000, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.File("game-log.txt"), "");
        ASSERT_TRUE(ClientLogFile::TryOpen(dir.Path()));  // current is now empty
        // Written after the open, because TryOpen has just moved the emptied current file over
        // this one.
        WriteFile(dir.File("game-log-pre.txt"), c.previous);
        if (!c.current.empty()) Append(c.current);
        EXPECT_EQ(ClientLogFile::ReadRecent(c.maxBytes), c.expected);
    }
}

TEST_F(ClientLogFileTest, ReadRecentBeforeAnyOpenIsEmpty) {
    WriteFile(dir.File("game-log.txt"), "not ours\n");
    // The file exists, but no folder has been opened, so the reader does not know about it.
    EXPECT_EQ(ClientLogFile::ReadRecent(1000), "");
}

TEST_F(ClientLogFileTest, IllFormedBytesAreReplacedOnWriteAndOnRead) {
    ASSERT_TRUE(ClientLogFile::TryOpen(dir.Path()));
    // Placed after the open so that rotation cannot replace it. Its bad byte reaches the disk
    // untouched and is replaced on reading, while Append replaces its own before writing.
    WriteFile(dir.File("game-log-pre.txt"), "bad \xFF byte\n");
    Append("日志 \xC3\n");
    EXPECT_EQ(Current(), "日志 \xEF\xBF\xBD\n");
    EXPECT_EQ(ClientLogFile::ReadRecent(1000), "bad \xEF\xBF\xBD byte\n" + Separator + "日志 \xEF\xBF\xBD\n");
}

TEST_F(ClientLogFileTest, CloseDropsLaterLinesQuietlyAndReadingGoesOn) {
    ASSERT_TRUE(ClientLogFile::TryOpen(dir.Path()));
    Append("before\n");
    Engine::Testing::LogCapture log;
    ClientLogFile::Close();
    Append("after\n");
    EXPECT_EQ(Current(), "before\n");
    // Close ends writing but keeps the folder, so both files can still be read.
    EXPECT_EQ(ClientLogFile::ReadRecent(1000), "before\n");
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ClientLogFileTest, FailedWriteStopsFileLoggingWithOneWarning) {
    ASSERT_TRUE(ClientLogFile::TryOpen(dir.Path()));
    Append("fits\n");

    // A real write failure: the file-size limit makes write(2) fail with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // The file already holds 5 bytes, so at most 59 of the 101-byte line could still be written.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    Engine::Testing::LogCapture log;
    Append(std::string(100, 'a') + "\n");
    Append("later\n");
    Append("later again\n");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    Append("after the limit is lifted\n");  // still stopped: only a new open resumes

    auto warnings = log.Messages(Engine::LogType::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("[ClientLogFile] 写入失败，停止落盘：", 0), 0u) << warnings[0];
    // Something has to follow the fixed prefix, so the warning carries a cause.
    EXPECT_GT(warnings[0].size(), std::string("[ClientLogFile] 写入失败，停止落盘：").size());

    EXPECT_EQ(Current().find("later"), std::string::npos);
    EXPECT_EQ(Current().rfind("fits\n", 0), 0u);
    EXPECT_EQ(ClientLogFile::ReadRecent(1000).rfind("fits\n", 0), 0u);  // reading still works
}

TEST_F(ClientLogFileTest, ALineWrittenInPartIsCutBackToTheLastWholeLine) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const std::string line = "second line\n";
    // The size limit lets no byte, some bytes, or all but the last byte of the second line through.
    for (rlim_t limit : {6, 7, 17}) {
        SCOPED_TRACE(limit);
        // Opening again in each round resumes logging after the failure of the round before and
        // starts with an empty file.
        ASSERT_TRUE(ClientLogFile::TryOpen(dir.Path()));
        Append("first\n");
        rlimit small = old;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        Engine::Testing::LogCapture log;
        Append(line);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

        EXPECT_TRUE(log.Contains("[ClientLogFile] 写入失败，停止落盘：", Engine::LogType::Warning));
        EXPECT_EQ(Current(), "first\n");
        EXPECT_EQ(ClientLogFile::ReadRecent(1000).find("seco"), std::string::npos);
        // A budget of 6 equals the size of the file after the cut. Any leftover byte would push
        // the text over the budget and bring the marker in.
        EXPECT_EQ(ClientLogFile::ReadRecent(6), "first\n");
    }
}

TEST_F(ClientLogFileTest, FailedReadGivesEmptyTextAWarningAndWritingGoesOn) {
    ASSERT_TRUE(ClientLogFile::TryOpen(dir.Path()));
    fs::create_directory(dir.File("game-log-pre.txt"));  // not a readable file
    Append("line\n");

    Engine::Testing::LogCapture log;
    // A failure on the previous file empties the whole answer, although the current file holds a
    // line that could be read.
    EXPECT_EQ(ClientLogFile::ReadRecent(1000), "");
    auto warnings = log.Messages(Engine::LogType::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("[ClientLogFile] 读取日志失败：", 0), 0u) << warnings[0];

    Append("more\n");
    EXPECT_EQ(Current(), "line\nmore\n");
}
