/*
 * Runs the Android frame-rate step under one combination of platform, batch mode and command line
 * per row, then compares the target frame rate it leaves with 60 or with the rate read beforehand.
 */
#include "Scripts/AOT/Boot/AndroidFrameRate.h"

#include "Engine/Core/Application.h"
#include "Scripts/AOT/Boot/Internal/RuntimeRoleStartup.h"

#include <gtest/gtest.h>

using Engine::Application;
using Engine::Platform;

namespace {

struct FrameRateCase {
    // Doubles as the suffix of the generated test name, so it must be unique among the rows and
    // free of spaces and punctuation.
    const char* label;
    Platform platform;
    bool batch;
    bool stressFlag;
    int expected;
};

// gtest finds this by argument-dependent lookup; without it a failing row would be printed as raw
// bytes.
void PrintTo(const FrameRateCase& c, std::ostream* os) { *os << c.label; }

// One row per process: the role behind "dedicated server" is read once.
class FrameRateByRole : public ::testing::TestWithParam<FrameRateCase> {};

TEST_P(FrameRateByRole, OnlyAndroidClientsGetSixty) {
    const FrameRateCase& c = GetParam();
    // Must be read before the step runs, because rows expecting 0 compare against this untouched
    // value.
    const int engineDefault = Application::TargetFrameRate();
    Application::SetPlatform(c.platform);
    Application::SetBatchMode(c.batch);
    // Platform, batch mode and arguments all have to be in place before the call below, which
    // takes no parameters.
    Application::SetCommandLineArgs(c.stressFlag ? std::vector<std::string>{"p", "-velmoStressClient"}
                                                 : std::vector<std::string>{"p"});
    Velmo::AOT::Internal::ApplyAndroidFrameRate();
    EXPECT_EQ(Application::TargetFrameRate(), c.expected == 0 ? engineDefault : c.expected);
}

// expected 0: the engine's own default stays.
INSTANTIATE_TEST_SUITE_P(
    AndroidFrameRate, FrameRateByRole,
    ::testing::Values(FrameRateCase{"AndroidClient", Platform::Android, false, false, 60},
                      FrameRateCase{"AndroidDedicatedServer", Platform::Android, true, false, 0},
                      FrameRateCase{"AndroidBatchStressClient", Platform::Android, true, true, 60},
                      FrameRateCase{"Linux", Platform::Linux, false, false, 0},
                      FrameRateCase{"WebPlayer", Platform::WebPlayer, false, false, 0},
                      FrameRateCase{"Windows", Platform::Windows, false, true, 0}),
    [](const ::testing::TestParamInfo<FrameRateCase>& info) { return std::string(info.param.label); });

}  // namespace
