#include "Engine/Profiling/Profiler.h"
#include "Engine/Profiling/ProfilerMarker.h"

#include <gtest/gtest.h>

namespace {

TEST(ProfilerMarker, SamplesOnlyWhileProfilingIsEnabled) {
    Engine::ProfilerMarker marker("Subsystem.Sample.Tick");
    EXPECT_EQ(marker.Name(), "Subsystem.Sample.Tick");
    EXPECT_EQ(marker.Category(), Engine::ProfilerCategory::Scripts);

    { auto scope = marker.Auto(); }
    EXPECT_EQ(marker.SampleCount(), 0);

    Engine::Profiler::SetEnabled(true);
    { auto scope = marker.Auto(); }
    marker.Begin();
    marker.End();
    EXPECT_EQ(marker.SampleCount(), 2);

    // A span opened before profiling was switched off still closes; one opened after does not count.
    marker.Begin();
    Engine::Profiler::SetEnabled(false);
    marker.End();
    marker.Begin();
    marker.End();
    EXPECT_EQ(marker.SampleCount(), 3);
    marker.End();
    EXPECT_EQ(marker.SampleCount(), 3);
}

}  // namespace
