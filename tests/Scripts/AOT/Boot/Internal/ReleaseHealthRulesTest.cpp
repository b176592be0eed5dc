#include "Scripts/AOT/Boot/Internal/ReleaseHealthRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Velmo::AOT::Internal {
namespace {

ReleaseIdentity Release(int code) {
    return ReleaseIdentity{"1.0.0.0." + std::to_string(code) + "_android", code, std::string(64, 'a')};
}

TEST(ReleaseHealthRules, RecordsReadBackAsWritten) {
    const LaunchRecord record{"0f0e", Release(3), LaunchState::Quit};
    LaunchRecord read;
    ASSERT_TRUE(TryParseLaunchRecord(FormatLaunchRecord(record), read));
    EXPECT_EQ(read.id, "0f0e");
    EXPECT_EQ(read.release.fullVersion, "1.0.0.0.3_android");
    EXPECT_EQ(read.release.codeVersion, 3);
    EXPECT_EQ(read.release.hash, std::string(64, 'a'));
    EXPECT_EQ(read.state, LaunchState::Quit);

    ReleaseRow row{Release(4), 1, 2, 3, true};
    std::vector<ReleaseRow> rows;
    ASSERT_TRUE(TryParseReleaseRows(FormatReleaseRows({row}), rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(SameRelease(rows[0].release, row.release));
    EXPECT_EQ(rows[0].FailedLaunches(), 6);
    EXPECT_TRUE(rows[0].setAside);
}

TEST(ReleaseHealthRules, ANoteNamesOnlyItsOwnLaunch) {
    EXPECT_TRUE(CrashNoteNames(CrashNotePrefix("a1") + "11\n", "a1"));
    EXPECT_FALSE(CrashNoteNames(CrashNotePrefix("a1") + "11\n", "a"));
    EXPECT_FALSE(CrashNoteNames(CrashNotePrefix("a1"), "a1"));  // cut short before the number
    EXPECT_FALSE(CrashNoteNames("", "a1"));
}

TEST(ReleaseHealthRules, OnlyTheNewestSetAsideRowsAreKept) {
    std::vector<ReleaseRow> rows;
    const RollbackThresholds thresholds;
    for (int code = 1; code <= static_cast<int>(MaxSetAsideRows) + 1; ++code)
        ApplyLaunchEnd(rows, Release(code), LaunchEnd::EntryFailed, thresholds);
    ApplyLaunchEnd(rows, Release(100), LaunchEnd::Crashed, thresholds);
    ASSERT_EQ(rows.size(), MaxSetAsideRows + 1);
    EXPECT_EQ(FindSetAside(rows, Release(1)), nullptr);
    EXPECT_NE(FindSetAside(rows, Release(2)), nullptr);
    EXPECT_EQ(rows.back().crashes, 1);
}

}  // namespace
}  // namespace Velmo::AOT::Internal
