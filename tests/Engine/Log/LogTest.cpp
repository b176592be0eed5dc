/*
 * Checks that log calls reach registered handlers with the right level and order, on the calling
 * thread, and without losses when several threads log at once. The capture is created before the
 * lines it has to see.
 */
#include "Engine/Log/Log.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Engine;

TEST(Log, DeliversEveryLevelToHandlersInOrder) {
    Testing::LogCapture capture;
    Log::Info("one");
    Log::Warning("two");
    Log::Error("three");
    Log::Exception(InvalidDataException("bad"));
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 4u);
    // Info arrives as type Log; the other three levels keep their own names.
    EXPECT_EQ(lines[0].type, LogType::Log);
    EXPECT_EQ(lines[1].type, LogType::Warning);
    EXPECT_EQ(lines[2].type, LogType::Error);
    EXPECT_EQ(lines[3].type, LogType::Exception);
    EXPECT_EQ(lines[3].message, "InvalidDataException: bad");
}

TEST(Log, HandlerRunsOnTheLoggingThreadAndMayLogAgain) {
    std::atomic<int> onOtherThread{0};
    const auto main = std::this_thread::get_id();
    EventToken token = Log::AddMessageHandler([&](const std::string& m, const std::string&, LogType) {
        if (std::this_thread::get_id() != main) ++onOtherThread;
        if (m == "outer") Log::Info("inner");  // re-entry must not deadlock
    });
    Testing::LogCapture capture;
    // The join completes both deliveries before the handler is removed.
    std::thread([] { Log::Info("outer"); }).join();
    Log::RemoveMessageHandler(token);
    // Both messages count: outer comes from the second thread, and inner is logged from within the
    // handler, so it is delivered on that thread too.
    EXPECT_EQ(onOtherThread.load(), 2);
    EXPECT_TRUE(capture.Contains("inner"));
    Log::Info("after");
    EXPECT_EQ(onOtherThread.load(), 2);
}

TEST(Log, ManyThreadsLoseNoLine) {
    Log::SetStderrEnabled(false);
    Testing::LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) Log::Info("line");
        });
    for (auto& th : threads) th.join();
    // 8 threads times 500 lines gives 4000.
    EXPECT_EQ(capture.Count(LogType::Log), 4000u);
}
