/*
 * Checks a bounded log capture from the line formatter up to whole start-up runs. The fixture
 * tests choose a platform and a data folder, run start-up, log through Engine::Log, then read back
 * with CopyRecent or from game-log.txt. On Android the lines go to that file; on Linux, in the
 * editor, or when the files cannot be opened, they go to a memory ring. The plain tests call the
 * formatter, the trimmer, the clock and the ring directly. Literal cases pin FormatLogLine and
 * TrimToBytes, and later tests use those two functions to build their expected text.
 */
#include "Scripts/AOT/Boot/ClientLogBuffer.h"
#include "Scripts/AOT/Boot/ClientLogFile.h"

#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "Scripts/AOT/Boot/Internal/ClientLogBufferRules.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using Engine::LogType;
using Velmo::ClientLogBuffer;
using Velmo::Internal::FormatLogLine;
namespace fs = std::filesystem;

namespace {

// Includes its line feed, so erasing Marker.size() bytes from a copy leaves the first captured
// line at offset 0. The tests look for it with rfind(Marker, 0), which matches at position 0 and
// nowhere else.
const std::string Marker = "... earlier logs truncated ...\n";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "[HH:mm:ss] " at pos.
bool HasTimeHead(std::string_view text, std::size_t pos = 0) {
    // This length test also keeps substr from throwing on a pos past the end, and makes h exactly
    // 11 characters. Below, only the shape is checked, not the range: "[99:99:99] " would pass.
    if (text.size() < pos + 11) return false;
    std::string_view h = text.substr(pos, 11);
    return h[0] == '[' && IsDigit(h[1]) && IsDigit(h[2]) && h[3] == ':' && IsDigit(h[4]) && IsDigit(h[5]) &&
           h[6] == ':' && IsDigit(h[7]) && IsDigit(h[8]) && h[9] == ']' && h[10] == ' ';
}

void StartCapture(Engine::Platform platform, const std::string& persistentDir) {
    // Both settings must come before RunStartup, because the start-up run installs the capture and
    // chooses between file and memory from them. SetEditor, where a test needs it, has to be
    // called earlier still.
    Engine::Application::SetPlatform(platform);
    Engine::Application::SetPersistentDataFolder(persistentDir);
    Engine::Application::RunStartup();
}

class ClientLogBufferTest : public ::testing::Test {
protected:
    void SetUp() override { Engine::Log::SetStderrEnabled(false); }
    // GoogleTest builds a new fixture object for each test, so no test finds log files that
    // another one left in this folder.
    Engine::Testing::TempDir dir;
};

// The body of thread t's line n; lengths vary so that torn or merged lines cannot pass.
std::string ThreadMessage(int t, int n) {
    // For example, t = 0 and n = 5 give "thr0 n5 xxxxx", while n = 37 ends in the space with no x.
    // The text is a pure function of t and n, so the checker can rebuild it from the two numbers
    // it parses.
    return "thr" + std::to_string(t) + " n" + std::to_string(n) + " " + std::string(static_cast<std::size_t>(n % 37), 'x');
}

constexpr int Threads = 8;
constexpr int LinesPerThread = 2000;

void LogFromManyThreads() {
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([t] {
            for (int n = 0; n < LinesPerThread; ++n) Engine::Log::Info(ThreadMessage(t, n));
        });
    // Joining here means that every line has been handed to the log before the caller reads
    // anything back; a std::thread destroyed while still joinable would end the process.
    for (auto& w : workers) w.join();
}

// Every line of every thread is present once, whole, and in its thread's order; no fragment of
// one is left anywhere else.
void ExpectEveryThreadLineOnce(const std::string& text) {
    std::map<int, int> next;  // thread -> next expected n
    std::size_t found = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos) << "unterminated line at " << pos;
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        // Lines that start-up logged itself are skipped. Anything containing "thr" must then pass
        // as a complete line, so a fragment glued to another line fails one of the checks below.
        if (line.find("thr") == std::string_view::npos) continue;
        ASSERT_TRUE(HasTimeHead(line)) << line;
        ASSERT_EQ(line.substr(11, 4), "Log ") << line;
        std::string_view body = line.substr(15);
        int t = -1, n = -1;
        // sscanf needs a terminated string, which a string_view does not promise, hence the copy.
        // It reads just the two numbers; the comparison with ThreadMessage below covers the rest
        // of the body.
        ASSERT_EQ(std::sscanf(std::string(body).c_str(), "thr%d n%d", &t, &n), 2) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, Threads);
        ASSERT_EQ(body, ThreadMessage(t, n)) << "torn line: " << line;
        // The map creates a missing entry as 0, so each thread has to begin at n = 0. A repeated,
        // skipped or swapped line breaks the sequence here.
        ASSERT_EQ(n, next[t]) << "thread " << t << " lost or reordered a line";
        next[t] = n + 1;
        ++found;
    }
    // The order check cannot notice lines missing from the end of a thread's sequence; the total
    // of 8 * 2000 = 16000 does.
    EXPECT_EQ(found, static_cast<std::size_t>(Threads * LinesPerThread));
}

}  // namespace

// A trace is shown for Error and Exception only, and a line feed is added just where the message
// or trace does not already end in one. An empty message keeps the space after the type. In the
// ill-formed case the byte C3 announces a second byte, but "(" cannot be one, so C3 alone becomes
// U+FFFD and "(" stays.
TEST(ClientLogBufferFormat, LineLayout) {
    const Velmo::Internal::TimeOfDay at{12, 34, 56};
    struct Case {
        const char* name;
        LogType type;
        std::string message, stackTrace, expected;
    } cases[] = {
        {"warning without trace", LogType::Warning, "abc", "", "[12:34:56] Warning abc\n"},
        {"warning trace is never shown", LogType::Warning, "abc", "at A()\n", "[12:34:56] Warning abc\n"},
        {"information", LogType::Log, "hello", "at A()", "[12:34:56] Log hello\n"},
        {"error trace without final line feed", LogType::Error, "boom", "at A()\nat B()",
         "[12:34:56] Error boom\nat A()\nat B()\n"},
        {"error trace with final line feed", LogType::Error, "boom", "at A()\n", "[12:34:56] Error boom\nat A()\n"},
        {"error without trace", LogType::Error, "boom", "", "[12:34:56] Error boom\n"},
        {"exception trace", LogType::Exception, "IOException: x", "at C()", "[12:34:56] Exception IOException: x\nat C()\n"},
        {"message already ends the line", LogType::Log, "done\n", "", "[12:34:56] Log done\n"},
        {"empty message", LogType::Log, "", "", "[12:34:56] Log \n"},
        {"Chinese text", LogType::Log, "日志文件", "", "[12:34:56] Log 日志文件\n"},
        {"ill-formed bytes replaced", LogType::Log, "a\xC3(b", "", "[12:34:56] Log a\xEF\xBF\xBD(b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatLogLine(c.message, c.stackTrace, c.type, at), c.expected);
    }
    EXPECT_EQ(FormatLogLine("x", "", LogType::Log, {1, 2, 3}), "[01:02:03] Log x\n");
}

TEST(ClientLogBufferFormat, TrimToBytesCutsBetweenCharacters) {
    using Velmo::Internal::TrimToBytes;
    EXPECT_EQ(TrimToBytes("abcdef", 4), "abcd");
    EXPECT_EQ(TrimToBytes("abc", 4), "abc");
    EXPECT_EQ(TrimToBytes("a汉字", 4), "a汉");     // 1 + 3 bytes
    EXPECT_EQ(TrimToBytes("a汉字", 6), "a汉");     // the limit falls inside 字
    EXPECT_EQ(TrimToBytes("汉", 2), "");
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the \x80 escape.
    EXPECT_EQ(TrimToBytes("a\xF0\x9F\x98\x80" "b", 4), "a");  // never half of a 4-byte character
    EXPECT_EQ(TrimToBytes("a\xF0\x9F\x98\x80" "b", 5), "a\xF0\x9F\x98\x80");
}

TEST(ClientLogBufferFormat, TimeOfDayIsTheSystemLocalTime) {
    // A fixed zone eight hours east of UTC, needing no zone database.
    ::setenv("TZ", "XYZ-8", 1);
    ::tzset();
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The local time is compared with UTC taken from the first reading, which is valid only if
        // both readings show the same second. With the zone set above, 20:15:30 UTC must give hour
        // (20 + 8) % 24 = 4 with minute and second unchanged.
        std::time_t before = std::time(nullptr);
        Velmo::Internal::TimeOfDay local = Velmo::Internal::LocalTimeOfDay();
        std::time_t after = std::time(nullptr);
        if (before != after) continue;  // crossed a second: try again
        std::tm utc{};
        ::gmtime_r(&before, &utc);
        EXPECT_EQ(local.hour, (utc.tm_hour + 8) % 24);
        EXPECT_EQ(local.minute, utc.tm_min);
        EXPECT_EQ(local.second, utc.tm_sec);
        return;
    }
    FAIL() << "clock kept crossing seconds";
}

TEST_F(ClientLogBufferTest, MemoryModeOffAndroidCapturesFromInstallOnwards) {
    // Logged before start-up has installed the capture, so it must not turn up in the copy.
    Engine::Log::Info("before install");
    StartCapture(Engine::Platform::Linux, dir.Path());
    Engine::Log::Warning("abc");
    Engine::Log::Write(LogType::Error, "boom", "at A()");

    std::string recent = ClientLogBuffer::CopyRecent();
    EXPECT_EQ(recent.find("before install"), std::string::npos);
    EXPECT_NE(recent.find("] Warning abc\n"), std::string::npos) << recent;
    EXPECT_NE(recent.find("] Error boom\nat A()\n"), std::string::npos) << recent;
    EXPECT_EQ(recent.rfind(Marker, 0), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.File("game-log.txt")));

    // A second start-up run in the process does not install a second handler.
    Engine::Application::ResetForTests();
    Engine::Application::RunStartup();
    Engine::Log::Info("only once");
    recent = ClientLogBuffer::CopyRecent();
    std::size_t first = recent.find("only once");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(recent.find("only once", first + 1), std::string::npos);
}

TEST_F(ClientLogBufferTest, MessageOverTheLimitIsCutToItsLongestPrefix) {
    StartCapture(Engine::Platform::Linux, dir.Path());
    // 3 MiB of a 3-byte character: the 2 MiB limit falls inside one of them.
    std::string message;
    for (int i = 0; i < 1024 * 1024; ++i) message += "汉";
    Engine::Log::Info(message);

    std::string recent = ClientLogBuffer::CopyRecent();
    if (recent.rfind(Marker, 0) == 0) recent.erase(0, Marker.size());  // earlier lines made room
    const std::size_t head = 15;  // "[HH:mm:ss] Log "
    // The head leaves 2097152 - 15 = 2097137 bytes, room for 699045 whole characters. The line is
    // thus 2097150 bytes long, two below the limit, since a further character would need three.
    const std::size_t chars = (ClientLogBuffer::MaxBytes - head) / 3;
    ASSERT_EQ(recent.size(), head + chars * 3);
    EXPECT_TRUE(HasTimeHead(recent));
    EXPECT_EQ(recent.substr(11, 4), "Log ");
    EXPECT_EQ(recent.substr(head), message.substr(0, chars * 3));  // no final line feed
}

TEST_F(ClientLogBufferTest, RingEvictsOldestLinesAndThenShowsTheMarker) {
    StartCapture(Engine::Platform::Linux, dir.Path());
    auto message = [](int i) {
        std::string m = "ring " + std::to_string(10000 + i) + " ";
        // 984 bytes of message plus the 15-byte "[HH:mm:ss] Log " and one line feed make 1000. The
        // equal length is what lets the loop below find line k at offset k * 1000.
        m.resize(1000 - 16, '.');  // a 1000-byte line with head and line feed
        return m;
    };
    // What the start-up run itself logged (the telemetry's state, say) is the oldest in the ring.
    const int fit = static_cast<int>((ClientLogBuffer::MaxBytes - ClientLogBuffer::CopyRecent().size()) / 1000);
    for (int i = 0; i < fit; ++i) Engine::Log::Info(message(i));
    EXPECT_EQ(ClientLogBuffer::CopyRecent().rfind(Marker, 0), std::string::npos) << "nothing evicted yet";

    for (int i = fit; i < 2200; ++i) Engine::Log::Info(message(i));
    std::string recent = ClientLogBuffer::CopyRecent();
    ASSERT_EQ(recent.rfind(Marker, 0), 0u);
    recent.erase(0, Marker.size());
    // 2097 lines of 1000 bytes fit in 2097152; the 103 oldest (and every earlier line) are gone.
    ASSERT_EQ(recent.size(), 2097u * 1000u);
    for (int k = 0; k < 2097; ++k) {
        std::string_view line(recent.data() + static_cast<std::size_t>(k) * 1000, 1000);
        ASSERT_TRUE(HasTimeHead(line)) << k;
        ASSERT_EQ(line.substr(15, 984), message(103 + k)) << k;
        ASSERT_EQ(line.back(), '\n');
    }
}

TEST_F(ClientLogBufferTest, AndroidWritesTheFilesRotatingAtLaunch) {
    // The temporary stream closes at the end of this statement, so the old log is complete on disk
    // before start-up moves it to game-log-pre.txt.
    std::ofstream(dir.File("game-log.txt"), std::ios::binary) << "[00:00:00] Log last launch\n";
    StartCapture(Engine::Platform::Android, dir.Path());
    Engine::Log::Warning("abc");

    EXPECT_EQ(ReadFile(dir.File("game-log-pre.txt")), "[00:00:00] Log last launch\n");
    // Read while the capture is still running, so a logged line must be visible in the file
    // without a close. Nothing may be logged between this read and CopyRecent, or the exact
    // comparison below would fail.
    std::string current = ReadFile(dir.File("game-log.txt"));
    EXPECT_NE(current.find("] Warning abc\n"), std::string::npos) << current;

    std::string recent = ClientLogBuffer::CopyRecent();
    EXPECT_EQ(recent, "[00:00:00] Log last launch\n--- previous launch ---\n" + current);
}

TEST_F(ClientLogBufferTest, EditorWithAndroidPlatformKeepsTheMemoryRing) {
    std::ofstream(dir.File("game-log.txt"), std::ios::binary) << "[00:00:00] Log last launch\n";
    // Has to precede the start-up run: the editor flag overrides the Android platform when the
    // mode is chosen.
    Engine::Application::SetEditor(true);
    StartCapture(Engine::Platform::Android, dir.Path());
    Engine::Log::Info("editor line");

    std::string recent = ClientLogBuffer::CopyRecent();
    EXPECT_TRUE(HasTimeHead(recent)) << recent;
    EXPECT_NE(recent.find("] Log editor line\n"), std::string::npos) << recent;
    EXPECT_EQ(recent.find("日志文件打开失败"), std::string::npos) << recent;
    // The files are left as they were: no rotation, nothing written.
    EXPECT_FALSE(fs::exists(dir.File("game-log-pre.txt")));
    EXPECT_EQ(ReadFile(dir.File("game-log.txt")), "[00:00:00] Log last launch\n");
}

TEST_F(ClientLogBufferTest, AndroidFallsBackToMemoryWhenTheFilesCannotBeOpened) {
    std::ofstream(dir.File("file"), std::ios::binary) << "x";
    // The parent "file" is a regular file, so no directory or log can be created beneath it.
    const std::string unusable = dir.File("file/logs");
    StartCapture(Engine::Platform::Android, unusable);
    Engine::Log::Info("kept in memory");

    std::string recent = ClientLogBuffer::CopyRecent();
    ASSERT_TRUE(HasTimeHead(recent));
    // The text runs from offset 11, just past the time head, up to and including the line feed,
    // which is find('\n') - 11 + 1 characters. The fallback warning must be the first line in the
    // ring.
    EXPECT_EQ(recent.substr(11, recent.find('\n') - 10), "Warning [ClientLogBuffer] 日志文件打开失败，回退内存缓冲\n");
    EXPECT_NE(recent.find("] Log kept in memory\n"), std::string::npos);
}

TEST_F(ClientLogBufferTest, FailedFileWriteWarnsOnceAndNeverReachesTheFile) {
    StartCapture(Engine::Platform::Android, dir.Path());
    Engine::Log::Info("written");
    const std::string path = dir.File("game-log.txt");

    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Once it is
    // ignored, the write fails with an error that the capture can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Ten bytes of room is less than the time head alone, so the next line cannot fit whole.
    small.rlim_cur = fs::file_size(path) + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    Engine::Testing::LogCapture log;
    Engine::Log::Info("this line does not fit");  // the warning re-enters the capture on this thread
    Engine::Log::Info("dropped");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    // The limit is back to its old value by now, yet this line must stay out of the file as well:
    // after one failure, writing does not resume.
    Engine::Log::Info("dropped too");

    auto warnings = log.Messages(LogType::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("[ClientLogFile] 写入失败，停止落盘：", 0), 0u) << warnings[0];
    std::string file = ReadFile(path);
    EXPECT_NE(file.find("] Log written\n"), std::string::npos);
    EXPECT_EQ(file.find("写入失败"), std::string::npos);
    EXPECT_EQ(file.find("dropped"), std::string::npos);
    EXPECT_NE(ClientLogBuffer::CopyRecent().find("] Log written\n"), std::string::npos);
}

TEST_F(ClientLogBufferTest, ManyThreadsInMemoryModeLoseAndTearNothing) {
    StartCapture(Engine::Platform::Linux, dir.Path());
    LogFromManyThreads();
    // A line takes at most 15 + 11 + 36 + 1 = 63 bytes, so all 16000 need under 1008000 of the
    // ring's 2097152 bytes and none is evicted by this test's own output.
    ExpectEveryThreadLineOnce(ClientLogBuffer::CopyRecent());
}

TEST_F(ClientLogBufferTest, ManyThreadsInFileModeLoseAndTearNothing) {
    StartCapture(Engine::Platform::Android, dir.Path());
    LogFromManyThreads();
    ExpectEveryThreadLineOnce(ReadFile(dir.File("game-log.txt")));
    ExpectEveryThreadLineOnce(ClientLogBuffer::CopyRecent());
}

namespace {

// The ring as the capture rules describe it: whole formatted lines, the oldest evicted first.
struct RingModel {
    std::int32_t maxBytes;
    std::deque<std::string> lines;
    // Kept equal to the summed sizes of lines, and never above maxBytes once Add returns.
    std::int64_t bytes = 0;
    // Set by eviction alone and never cleared. Cutting an over-long line does not set it, so such
    // a line added to an empty ring is copied without the marker.
    bool truncated = false;

    void Add(std::string line) {
        // Cutting comes before evicting: a line within the bound is sure to fit once the deque is
        // empty. With a bound of 300 and lines of 120 and 150 bytes, adding 50 drops the first and
        // leaves 200.
        if (line.size() > static_cast<std::size_t>(maxBytes)) line = Velmo::Internal::TrimToBytes(line, maxBytes);
        while (!lines.empty() && bytes + static_cast<std::int64_t>(line.size()) > maxBytes) {
            bytes -= static_cast<std::int64_t>(lines.front().size());
            lines.pop_front();
            truncated = true;
        }
        bytes += static_cast<std::int64_t>(line.size());
        lines.push_back(std::move(line));
    }
    std::string Copy() const {
        // The marker is added to the copy and does not count towards maxBytes.
        std::string out = truncated ? Marker : "";
        for (const auto& l : lines) out += l;
        return out;
    }
};

}  // namespace

TEST(ClientLogRing, ReadsBackWhatFormattedLinesWouldGiveThroughManyWrapArounds) {
    // A small bound, so that the ring's storage wraps around many times; every kind of line passes.
    constexpr std::int32_t maxBytes = 300;
    Velmo::Internal::ClientLogRing ring(maxBytes);
    RingModel model{maxBytes, {}};
    const LogType types[] = {LogType::Log, LogType::Warning, LogType::Error, LogType::Exception};
    // Mixes whole characters of one, three and four bytes, a line feed inside the message, a lead
    // byte with a wrong successor and a character missing its last byte.
    const char* pieces[] = {"abc", "日志", "\xC3(", "x\n", "\xF0\x9F\x98\x80", " ", "\xE6\x97"};
    for (int i = 0; i < 3000; ++i) {
        std::string message;
        for (int k = 0; k < (i * 7) % 23; ++k) message += pieces[(i + k) % 7];
        if (i % 5 == 0) message += "\n";
        // Even the shortest head, 15 bytes, plus 290 y exceeds 300, so the cut falls among the y's
        // and leaves exactly 300 bytes. That fills the ring and pushes out every other line.
        if (i % 211 == 0) message = std::string(290, 'y') + "汉字汉字";  // over the bound: cut, and alone
        std::string trace = i % 3 == 0 ? "" : i % 3 == 1 ? "at A()\nat B()" : "at C()\n";
        if (i % 17 == 0) trace += "\xFF";
        // The cycles of 4 types, 3 trace shapes and the line feed on every fifth message share no
        // factor, so their combinations repeat every 60 messages, apart from the replaced long
        // ones.
        const LogType type = types[i % 4];
        const Velmo::Internal::TimeOfDay at{i % 24, i % 60, (i * 7) % 60};
        ring.Add(message, trace, type, at);
        model.Add(FormatLogLine(message, trace, type, at));
        if (i % 13 == 0 || i % 211 == 0) {
            ASSERT_EQ(ring.Copy(Marker), model.Copy()) << "after message " << i;
        }
    }
    // The last index, 2999, is a multiple of neither 13 nor 211, so the final messages are
    // compared only here.
    EXPECT_EQ(ring.Copy(Marker), model.Copy());

    Velmo::Internal::ClientLogRing fresh(maxBytes);
    EXPECT_EQ(fresh.Copy(Marker), "");
    // AddLine takes a line that is already formatted, with its length in bytes: 11 for the time, 4
    // for "Log ", 4 for "kept" and 1 for the line feed.
    fresh.AddLine("[00:00:00] Log kept\n", 20);
    EXPECT_EQ(fresh.Copy(Marker), "[00:00:00] Log kept\n");
}

TEST_F(ClientLogBufferTest, FileModeWritesEveryKindOfLineAsFormatted) {
    StartCapture(Engine::Platform::Android, dir.Path());
    struct Message {
        LogType type;
        std::string text, trace;
    };
    std::string big;
    for (int i = 0; i < 1024 * 1024; ++i) big += "汉";  // 3 MiB: cut to its longest prefix
    const std::vector<Message> messages = {
        {LogType::Log, "short", ""},
        {LogType::Warning, std::string(700, 'w'), "never shown"},  // longer than an ordinary line
        {LogType::Error, "boom", "at A()\nat B()"},
        {LogType::Exception, "bad \xC3(", "at C()\n"},
        {LogType::Log, big, ""},
        {LogType::Log, "after the big one", ""},
    };
    std::string expected;
    std::vector<std::size_t> starts;
    for (const auto& m : messages) {
        Engine::Log::Write(m.type, m.text, m.trace);
        // Offsets are recorded because line feeds cannot separate these lines: the cut one has
        // none, and the next head follows it directly. Every time head has the same width, so
        // offsets in expected also hold in the file.
        starts.push_back(expected.size());
        expected += Velmo::Internal::TrimToBytes(FormatLogLine(m.text, m.trace, m.type, {0, 0, 0}),
                                                 ClientLogBuffer::MaxBytes);
    }
    std::string file = ReadFile(dir.File("game-log.txt"));
    const std::size_t first = file.find("] Log short\n");  // start-up logs lines of its own before
    ASSERT_NE(first, std::string::npos);
    // The match starts at "]", which is at index 9 of its line, so this drops everything before
    // that line's "[".
    file.erase(0, first - 9);
    ASSERT_EQ(file.size(), expected.size());
    // Blank out the times of day, which the capture took as it went.
    for (std::size_t pos : starts) {
        ASSERT_TRUE(HasTimeHead(file, pos)) << pos;
        file.replace(pos + 1, 8, "00:00:00");
    }
    // Compared as a bool, so a mismatch does not print two strings of over 2 MiB.
    EXPECT_TRUE(file == expected);
}

TEST_F(ClientLogBufferTest, FileCaptureCutsEveryLineOverItsBoundShortOrLong) {
    // The bound holds for lines formatted on the stack as well as for the long ones.
    ASSERT_TRUE(Velmo::ClientLogFile::TryOpen(dir.Path()));
    constexpr std::int32_t maxBytes = 40;
    std::string expected;
    for (std::size_t size : {std::size_t{10}, std::size_t{100}, std::size_t{2000}}) {
        const std::string message(size, 'a');
        Velmo::Internal::CaptureToFile(message, "", LogType::Log, maxBytes);
        // Size 10 gives 15 + 10 + 1 = 26 bytes and stays whole. Sizes 100 and 2000 are both cut to
        // 40, the head and 25 letters, with no line feed, for a total of 106.
        expected += Velmo::Internal::TrimToBytes(FormatLogLine(message, "", LogType::Log, {0, 0, 0}), maxBytes);
    }
    Velmo::ClientLogFile::Close();
    std::string file = ReadFile(dir.File("game-log.txt"));
    ASSERT_EQ(file.size(), expected.size()) << file;
    // The messages hold only the letter a, so each "[" opens a time head. Moving on by 9 lands on
    // its "]", ready to search for the next line.
    for (std::size_t pos = 0; (pos = file.find('[', pos)) != std::string::npos; pos += 9) file.replace(pos + 1, 8, "00:00:00");
    EXPECT_EQ(file, expected);
}
