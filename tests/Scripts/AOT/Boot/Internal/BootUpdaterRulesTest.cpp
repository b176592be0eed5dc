/*
 * Checks three rules of the boot updater: how the version request URL is assembled, which version
 * numbers hold after only code or only resources were applied, and when the stored patch of a
 * release is fetched again.
 */
#include "Scripts/AOT/Boot/Internal/BootUpdaterRules.h"

#include <gtest/gtest.h>

#include <string>

namespace Velmo::AOT::Internal {
namespace {

TEST(BootUpdaterRules, QueryValuesCannotReshapeTheQuery) {
    const struct {
        const char* hash;
        const char* expected;
    } cases[] = {
        {"ab12", "http://h/api/v1/version?platform=android&appVersion=1.4.0&baselineCodeHash=ab12"},
        {"a&channel=x", "http://h/api/v1/version?platform=android&appVersion=1.4.0&baselineCodeHash=a%26channel%3Dx"},
        {"a b+c#d", "http://h/api/v1/version?platform=android&appVersion=1.4.0&baselineCodeHash=a%20b%2Bc%23d"},
        {"é", "http://h/api/v1/version?platform=android&appVersion=1.4.0&baselineCodeHash=%C3%A9"},
        {"", "http://h/api/v1/version?platform=android&appVersion=1.4.0"},
    };
    // Reserved characters are percent-encoded, so "a&channel=x" stays one value, a%26channel%3Dx,
    // and cannot add a channel parameter. Non-ASCII text is encoded byte by byte as UTF-8, and an
    // empty hash or channel drops its whole parameter.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hash);
        EXPECT_EQ(BuildVersionRequestUrl("http://h", "android", "1.4.0", c.hash, ""), c.expected);
    }
    EXPECT_EQ(BuildVersionRequestUrl("http://h", "android", "1.4.0", "", "official"),
              "http://h/api/v1/version?platform=android&appVersion=1.4.0&channel=official");
    EXPECT_EQ(PercentEncode("A-z_0.9~"), "A-z_0.9~");
}

TEST(BootUpdaterRules, AppliedVersionTakesRemoteOnlyWhereApplied) {
    VelmoVersionInfo local;
    local.AppMajor = 1, local.AppMinor = 4, local.ResVersion = 2, local.CodeVersion = 7, local.Platform = "android";
    VelmoVersionInfo remote;
    remote.AppMajor = 1, remote.AppMinor = 4, remote.AppPatch = 1, remote.ResVersion = 5, remote.CodeVersion = 9;
    remote.Platform = "";

    // The app version comes from remote in both calls, but resources stay at 2 when only code 9
    // was applied. The blank remote platform keeps the local "android".
    VelmoVersionInfo codeOnly = AppliedVersion(local, remote, true, false);
    EXPECT_EQ(codeOnly.FullVersion(), "1.4.1.2.9_android");
    remote.Platform = "ios";
    // With only resources applied, code stays at 7, resources become 5, and the platform that
    // remote now names replaces the local one.
    EXPECT_EQ(AppliedVersion(local, remote, false, true).FullVersion(), "1.4.1.5.7_ios");
}

TEST(BootUpdaterRules, OnlyTheStoredPatchOfTheReleaseIsFetchedAgain) {
    const struct {
        int localCode, remoteCode;
        bool fetch;
    } cases[] = {
        {3, 3, true},
        {0, 0, false},  // no patch: the baseline is the release's code
        {4, 3, false},  // stored code newer than the release's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.localCode) + " " + std::to_string(c.remoteCode));
        VelmoVersionInfo local, remote;
        local.CodeVersion = c.localCode;
        remote.CodeVersion = c.remoteCode;
        // The differing resource version shows that only the code versions decide: they must be
        // equal and not zero.
        remote.ResVersion = 5;
        EXPECT_EQ(RunsPatchedCode(local, remote), c.fetch);
    }
}

}  // namespace
}  // namespace Velmo::AOT::Internal
