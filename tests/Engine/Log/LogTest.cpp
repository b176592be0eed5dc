/*
 * Exercises the message handlers of Log: delivery by level, logging from other threads, logging
 * from inside a handler, and handlers that come and go during a thread's life. A LogCapture or a
 * handler added by the test records what is delivered, and the assertions read that record once
 * the logging threads are joined or held at a known step. Handlers capture locals by reference, so
 * they are removed by token before those locals go out of scope.
 */
#include "Engine/Log/Log.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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
    EXPECT_EQ(lines[0].type, LogType::Log);
    EXPECT_EQ(lines[1].type, LogType::Warning);
    EXPECT_EQ(lines[2].type, LogType::Error);
    EXPECT_EQ(lines[3].type, LogType::Exception);
    EXPECT_EQ(lines[3].message, "InvalidDataException: bad");
}

TEST(Log, HandlerRunsOnTheLoggingThreadAndMayLogAgain) {
    std::atomic<int> onOtherThread{0};
    const auto main = std::this_thread::get_id();
    // Logging "outer" leads to two calls on the new thread, one for "outer" and one for the nested
    // "inner", hence the count of 2.
    EventToken token = Log::AddMessageHandler([&](const std::string& m, const std::string&, LogType) {
        if (std::this_thread::get_id() != main) ++onOtherThread;
        if (m == "outer") Log::Info("inner");  // re-entry must not deadlock
    });
    Testing::LogCapture capture;
    std::thread([] { Log::Info("outer"); }).join();
    Log::RemoveMessageHandler(token);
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
    // Joining first makes the total final: 8 threads times 500 messages is 4000.
    for (auto& th : threads) th.join();
    EXPECT_EQ(capture.Count(LogType::Log), 4000u);
}

TEST(Log, ThreadThatLoggedBeforeSeesHandlersAddedAndRemovedSince) {
    Log::SetStderrEnabled(false);
    std::mutex m;
    std::condition_variable cv;
    int step = 0;  // 1: log now, 2: logged, 3: log again, 4: logged, 5: log and end
    auto waitFor = [&](int s) {
        std::unique_lock lock(m);
        // The predicate covers a step that was set before this wait began, as well as spurious
        // wake-ups.
        cv.wait(lock, [&] { return step == s; });
    };
    auto advance = [&](int s) {
        {
            std::lock_guard lock(m);
            step = s;
        }
        cv.notify_all();
    };
    std::thread logger([&] {
        waitFor(1);
        Log::Info("first");
        advance(2);
        waitFor(3);
        Log::Info("second");
        advance(4);
        waitFor(5);
        Log::Info("third");
    });
    advance(1);
    waitFor(2);
    // The logger has logged once and is held in waitFor(3), so this handler is added between two
    // messages of the same live thread.
    auto capture = std::make_unique<Testing::LogCapture>();
    advance(3);
    waitFor(4);
    EXPECT_FALSE(capture->Contains("first"));
    EXPECT_TRUE(capture->Contains("second"));
    // Needs no lock: the handler is removed before step 5 lets the logger go on, so a correct Log
    // never calls it from that thread.
    std::vector<std::string> seen;
    EventToken token = Log::AddMessageHandler([&](const std::string& message, const std::string&, LogType) {
        seen.push_back(message);
    });
    Log::RemoveMessageHandler(token);
    capture.reset();
    advance(5);
    logger.join();
    EXPECT_TRUE(seen.empty());
}

TEST(Log, AHandlerThatLogsLeavesTheOuterMessageIntactForLaterHandlers) {
    Log::SetStderrEnabled(false);
    // The nested message is longer than the outer one (300 against 200) and its trace shorter (50
    // against 100), so storage shared between the two writes would show as changed text or length.
    const std::string outer(200, 'o'), outerTrace(100, 't');
    EventToken reenter = Log::AddMessageHandler([&](const std::string& message, const std::string&, LogType) {
        if (message == outer) Log::Write(LogType::Error, std::string(300, 'i'), std::string(50, 'j'));
    });
    std::vector<std::pair<std::string, std::string>> seen;
    // Added after the re-entering handler, so the nested message reaches it before the outer one
    // does: seen[0] is the inner text, seen[1] the outer.
    EventToken record = Log::AddMessageHandler([&](const std::string& message, const std::string& trace, LogType) {
        seen.emplace_back(message, trace);
    });
    Log::Write(LogType::Error, outer, outerTrace);
    Log::RemoveMessageHandler(record);
    Log::RemoveMessageHandler(reenter);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, std::string(300, 'i'));
    EXPECT_EQ(seen[1].first, outer);
    EXPECT_EQ(seen[1].second, outerTrace);
}
