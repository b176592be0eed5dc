/*
 * Checks a tracker whose switch and table are static, so state carries over from one test to the
 * next within a process. Samples go in through the Record alias and are read back as entries, as
 * report text or as captured log messages. The first test expects tracking off and an empty table
 * at its start, so it has to run before the tests that leave tracking enabled.
 */
#include "subsystem/Runtime/SubsystemPerformanceTracker.h"

#include "subsystem/Runtime/Internal/SubsystemPerformanceTrackerAccess.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using RuRoviVevuzivad::Subsystem::SubsystemPerformanceTracker;
using Record = RuRoviVevuzivad::Subsystem::Internal::SubsystemPerformanceTrackerAccess;

namespace {

constexpr const char* EmptyReport = "No performance data available. Call Enable() first.";

// Here left means the text sits on the left and the spaces follow it. The size check keeps the
// unsigned subtraction from wrapping, and text at or over the width comes back whole.
std::string Pad(const std::string& text, std::size_t width, bool left) {
    std::string padding(text.size() < width ? width - text.size() : 0, ' ');
    return left ? text + padding : padding + text;
}

TEST(SubsystemPerformanceTracker, SwitchGatesRecordingAndKeepsOrClearsTheTable) {
    Engine::Testing::LogCapture log;
    EXPECT_EQ(SubsystemPerformanceTracker::GetReport(), EmptyReport);

    Record::Record("Off", 5);
    EXPECT_EQ(SubsystemPerformanceTracker::GetData("Off"), nullptr);

    SubsystemPerformanceTracker::Enable();
    EXPECT_EQ(SubsystemPerformanceTracker::GetReport(), EmptyReport);
    Record::Record("Net", 7);
    auto net = SubsystemPerformanceTracker::GetData("Net");
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->TotalMilliseconds, 7);
    EXPECT_EQ(net->CallCount, 1);
    EXPECT_EQ(net->MinMilliseconds, 7);
    EXPECT_EQ(net->MaxMilliseconds, 7);
    EXPECT_DOUBLE_EQ(net->AverageMilliseconds(), 7.0);
    Record::Record("Net", 2);
    EXPECT_EQ(net->MinMilliseconds, 2);  // the entry handed out is live
    EXPECT_EQ(SubsystemPerformanceTracker::GetData("net"), nullptr);

    SubsystemPerformanceTracker::Disable();
    // Disabled tracking drops this sample, so the count stays at 2, yet the table survives and the
    // report still has content.
    Record::Record("Net", 100);
    EXPECT_EQ(net->CallCount, 2);
    EXPECT_NE(SubsystemPerformanceTracker::GetReport(), EmptyReport);

    SubsystemPerformanceTracker::Enable();
    Record::Record("A", 1);
    SubsystemPerformanceTracker::Clear();
    EXPECT_TRUE(SubsystemPerformanceTracker::IsEnabled());
    EXPECT_EQ(SubsystemPerformanceTracker::GetReport(), EmptyReport);
    Record::Record("A", 1);
    EXPECT_NE(SubsystemPerformanceTracker::GetData("A"), nullptr);

    SubsystemPerformanceTracker::PrintReport();
    const auto lines = log.Messages(Engine::LogType::Log);
    // Five messages: enabled, disabled, enabled again, cleared, and the whole report as a single
    // message. Samples log nothing.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "[SubsystemPerformanceTracker] Performance tracking enabled");
    EXPECT_EQ(lines[1], "[SubsystemPerformanceTracker] Performance tracking disabled");
    EXPECT_EQ(lines[3], "[SubsystemPerformanceTracker] Performance data cleared");
    EXPECT_EQ(lines[4], SubsystemPerformanceTracker::GetReport());
}

TEST(SubsystemPerformanceTracker, HeldEntryOutlivesClearAndEnableAndKeepsItsOwnName) {
    SubsystemPerformanceTracker::Enable();
    Record::Record("Net", 7);
    auto net = SubsystemPerformanceTracker::GetData("Net");
    ASSERT_NE(net, nullptr);

    // The same held entry is checked in both passes. Pass two starts with the 900 ms entries of
    // pass one, so a Net total of 900 rather than 1800 shows that Enable empties the table too.
    for (bool viaEnable : {false, true}) {
        SCOPED_TRACE(viaEnable ? "Enable" : "Clear");
        viaEnable ? SubsystemPerformanceTracker::Enable() : SubsystemPerformanceTracker::Clear();
        // New entries are made where a freed one would have been.
        for (const char* other : {"Audio", "Ui", "Net"}) Record::Record(other, 900);
        EXPECT_EQ(net->CallCount, 1);
        EXPECT_EQ(net->TotalMilliseconds, 7);
        EXPECT_EQ(net->MaxMilliseconds, 7);
        EXPECT_NE(SubsystemPerformanceTracker::GetData("Net"), net);
        EXPECT_EQ(SubsystemPerformanceTracker::GetData("Net")->TotalMilliseconds, 900);
    }
}

TEST(SubsystemPerformanceTracker, EmptyEntryAveragesZero) {
    SubsystemPerformanceTracker::PerformanceData data;
    // Starting at the largest value lets the first sample become the minimum without a special
    // case.
    EXPECT_EQ(data.MinMilliseconds, std::numeric_limits<std::int64_t>::max());
    // With zero calls the average is 0.0 instead of a division by zero.
    EXPECT_EQ(data.AverageMilliseconds(), 0.0);
}

TEST(SubsystemPerformanceTracker, ReportLayoutIsFixedWidth) {
    SubsystemPerformanceTracker::Enable();
    for (int ms : {4, 5, 6}) Record::Record("Net", ms);
    // At 45 characters the name exceeds the 40-wide column. It is expected uncut, pushing the rest
    // of its row five places right.
    const std::string longName(45, 'L');
    Record::Record(longName, 1);
    Record::Record(longName, 2);

    const std::string expected =
        "=== Subsystem Performance Report ===\n" + Pad("Subsystem", 40, true) + " " + Pad("Calls", 8, false) + " " +
        Pad("Total(ms)", 10, false) + " " + Pad("Avg(ms)", 10, false) + " " + Pad("Min(ms)", 10, false) + " " +
        Pad("Max(ms)", 10, false) + "\n" + std::string(100, '-') + "\n" +
        Pad("Net", 40, true) + "        3         15       5.00          4          6\n" +
        longName + "        2          3       1.50          1          2\n";
    EXPECT_EQ(SubsystemPerformanceTracker::GetReport(), expected);
}

}  // namespace
