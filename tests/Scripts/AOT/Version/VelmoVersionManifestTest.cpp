/*
 * Checks how a version manifest is read from JSON, written back, and turned into update decisions.
 * FromJson fills the flat members and the nested code and res blocks, keeps defaults for members
 * of the wrong type, and throws when the document as a whole cannot be used. From the filled
 * manifest, TryGetVersionInfo builds the release version, while RequiresForceFullPackage and
 * CanApplyHotUpdate judge it against the version of the installed shell. The tests share no state:
 * each builds its own manifests, by assignment or from JSON text.
 */
#include "Scripts/AOT/Version/VelmoVersionManifest.h"

#include "Engine/Util/Exception.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

using Velmo::AOT::VelmoVersionInfo;
using Velmo::AOT::VelmoVersionManifest;

// The two answers are not opposites. A manifest for 1.4.1 neither forces shell 1.4.0 to be
// replaced nor applies to it, and every forced row is also not applicable, even though its
// appVersion equals the shell's.
TEST(VelmoVersionManifest, ForcedAndApplicableForLocalShell140) {
    struct Row {
        bool forceUpdate;
        const char* minAppVersion;
        const char* packageAppVersion;
        const char* appVersion;
        bool forced, applicable;
    } rows[] = {
        {false, "", "", "1.4.0", false, true},
        {false, "", "", "1.4.1", false, false},
        {false, "1.5.0", "", "1.4.0", true, false},
        {false, "1.3.0", "", "1.4.0", false, true},
        {true, "", "", "1.4.0", true, false},
        {true, "", "1.4.0", "1.4.0", false, true},
        {true, "", "1.5.0", "1.4.0", true, false},
        {true, "1.2.0", "1.5.0", "1.4.0", false, true},
        {true, "latest", "", "1.4.0", true, false},
        {false, "latest", "", "1.4.0", false, true},
        // Exact text comparison for applicability.
        {false, "", "", " 1.4.0", false, false},
        {false, "", "", "1.4.00", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.forceUpdate ? "force " : "") + "min=" + r.minAppVersion +
                     " pkg=" + r.packageAppVersion + " app=" + r.appVersion);
        VelmoVersionManifest m;
        m.forceUpdate = r.forceUpdate;
        m.minAppVersion = r.minAppVersion;
        m.packageAppVersion = r.packageAppVersion;
        m.appVersion = r.appVersion;
        // A set minAppVersion decides ahead of packageAppVersion: with forceUpdate, minimum 1.2.0
        // and package 1.5.0, shell 1.4.0 already meets the minimum and is not forced. A minimum
        // such as "latest" cannot be compared, so forceUpdate alone settles those two rows.
        EXPECT_EQ(m.RequiresForceFullPackage("1.4.0"), r.forced);
        EXPECT_EQ(m.CanApplyHotUpdate("1.4.0"), r.applicable);
    }
}

TEST(VelmoVersionManifest, RequiredShellVersionAndUnparsableLocal) {
    VelmoVersionManifest m;
    EXPECT_EQ(m.RequiredShellVersion(), "");
    m.packageAppVersion = "1.6.0";
    EXPECT_EQ(m.RequiredShellVersion(), "");  // package version counts only when forced
    m.forceUpdate = true;
    EXPECT_EQ(m.RequiredShellVersion(), "1.6.0");
    m.minAppVersion = "1.5.0";
    // The minimum wins by precedence, not by being higher: 1.5.0 is returned although the package
    // version is 1.6.0.
    EXPECT_EQ(m.RequiredShellVersion(), "1.5.0");

    // An empty local version is never forced by a required version; one that does not parse
    // leaves the decision to forceUpdate.
    EXPECT_FALSE(m.RequiresForceFullPackage(""));
    EXPECT_TRUE(m.RequiresForceFullPackage("dev"));
    m.forceUpdate = false;
    // minAppVersion is still "1.5.0" here, so the cleared flag is the only thing that turns the
    // answer round.
    EXPECT_FALSE(m.RequiresForceFullPackage("dev"));
}

// A fullVersion that parses is used alone; otherwise the version is put together from appVersion,
// resVersion, codeVersion and platform. For "bad", "1.4.0" and "Android" with the numbers set
// below, that gives "1.4.0.3.9_android", with the platform in lower case.
TEST(VelmoVersionManifest, VersionInfoFromFullVersionOrFromParts) {
    struct Case {
        const char* fullVersion;
        const char* appVersion;
        const char* platform;
        bool ok;
        const char* expected;
    } cases[] = {
        {"1.5.0.2.3_Win64", "1.4.0", "android", true, "1.5.0.2.3_win64"},  // parts not consulted
        {"bad", "1.4.0", "Android", true, "1.4.0.3.9_android"},
        {"", "1.4.0", "Android", true, "1.4.0.3.9_android"},
        {"", "1.4.0", " Andr-oid", true, "1.4.0.3.9_ andr-oid"},  // platform taken as it stands
        {"bad", "1.4.0", "", false, ""},
        {"", "1.4", "android", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fullVersion) + " | " + c.appVersion + " | " + c.platform);
        VelmoVersionManifest m;
        m.fullVersion = c.fullVersion;
        m.appVersion = c.appVersion;
        m.platform = c.platform;
        // These numbers differ from the 2 and 3 inside the valid fullVersion, so the expected text
        // shows which source was used.
        m.resVersion = 3;
        m.codeVersion = 9;
        VelmoVersionInfo info;
        // A value left over from earlier use. A failed call must reset the output, so the caller
        // cannot go on with a stale version; the check below expects 0, not 7.
        info.AppMajor = 7;
        ASSERT_EQ(m.TryGetVersionInfo(info), c.ok);
        if (c.ok)
            EXPECT_EQ(info.FullVersion(), c.expected);
        else
            EXPECT_EQ(info.AppMajor, 0);
    }
}

TEST(VelmoVersionManifest, ApplicabilityReadsAppVersionEvenWhenFullVersionDiffers) {
    VelmoVersionManifest m = VelmoVersionManifest::FromJson(
        R"({"fullVersion":"1.5.0.1.1_android","appVersion":"1.4.0"})");
    VelmoVersionInfo info;
    ASSERT_TRUE(m.TryGetVersionInfo(info));
    EXPECT_EQ(info.AppVersion(), "1.5.0");
    // Applicability goes by the appVersion member. Going by the parsed version, 1.5.0, would
    // refuse this 1.4.0 shell.
    EXPECT_TRUE(m.CanApplyHotUpdate("1.4.0"));
}

// The flags are all true because false is their default, so a member that was skipped would show.
// The "unknown" member must be passed over without an error, so that a manifest may carry members
// this reader does not know.
TEST(VelmoVersionManifest, FromJsonMapsEveryMember) {
    const char* json = R"({
        "fullVersion": "1.4.0.12.7_android", "appVersion": "1.4.0", "resVersion": 12, "codeVersion": 7,
        "platform": "android", "minAppVersion": "1.3.0", "forceUpdate": true, "cdnBase": "https://cdn/x",
        "codeExternal": true, "resExternal": true, "resCdnBase": "https://res/y", "channel": "beta",
        "packageUrl": "https://pkg/z.apk", "packageAppVersion": "1.4.0", "unknown": [1, 2],
        "code": {"dlls": ["Velmo.HotUpdate.dll"], "aotMeta": ["a.dll.bytes", "b.dll.bytes"], "hash": "AB"},
        "res": {"catalogHash": "h", "remoteCatalogUrl": "https://res/catalog.json"}
    })";
    VelmoVersionManifest m = VelmoVersionManifest::FromJson(json);
    EXPECT_EQ(m.fullVersion, "1.4.0.12.7_android");
    EXPECT_EQ(m.appVersion, "1.4.0");
    EXPECT_EQ(m.resVersion, 12);
    EXPECT_EQ(m.codeVersion, 7);
    EXPECT_EQ(m.platform, "android");
    EXPECT_EQ(m.minAppVersion, "1.3.0");
    EXPECT_TRUE(m.forceUpdate);
    EXPECT_EQ(m.cdnBase, "https://cdn/x");
    EXPECT_TRUE(m.codeExternal);
    EXPECT_TRUE(m.resExternal);
    EXPECT_EQ(m.resCdnBase, "https://res/y");
    EXPECT_EQ(m.channel, "beta");
    EXPECT_EQ(m.packageUrl, "https://pkg/z.apk");
    EXPECT_EQ(m.packageAppVersion, "1.4.0");
    EXPECT_EQ(m.code.dlls, std::vector<std::string>{"Velmo.HotUpdate.dll"});
    EXPECT_EQ(m.code.aotMeta, (std::vector<std::string>{"a.dll.bytes", "b.dll.bytes"}));
    // The hash keeps the case it was written in; reading does not normalise it.
    EXPECT_EQ(m.code.hash, "AB");
    EXPECT_EQ(m.res.catalogHash, "h");
    EXPECT_EQ(m.res.remoteCatalogUrl, "https://res/catalog.json");
}

// Unusable members count as absent instead of failing the whole document. Names match by exact
// case, and nothing is converted: "12" does not become 12, 1.5 is not rounded, and 1 is not taken
// as true.
TEST(VelmoVersionManifest, FromJsonKeepsDefaultsForAbsentNullMiscasedAndMistypedMembers) {
    const char* docs[] = {
        "{}",
        R"({"FullVersion":"1.4.0.1.1_android","APPVERSION":"1.4.0","ForceUpdate":true})",
        R"({"fullVersion":null,"appVersion":null,"resVersion":null,"forceUpdate":null,"code":null,"res":null})",
        R"({"fullVersion":5,"appVersion":["1.4.0"],"resVersion":"12","codeVersion":1.5,"forceUpdate":1,
            "codeExternal":"true","code":"x","res":[]})",
        R"({"resVersion":4294967296,"codeVersion":-2147483649,"code":{"dlls":["a",1],"aotMeta":"m","hash":7}})",
    };
    for (const char* doc : docs) {
        SCOPED_TRACE(doc);
        VelmoVersionManifest m = VelmoVersionManifest::FromJson(doc);
        EXPECT_EQ(m.fullVersion, "");
        EXPECT_EQ(m.appVersion, "");
        EXPECT_EQ(m.resVersion, 0);
        // -2147483649 is one below the smallest 32-bit integer. Cutting it to 32 bits would give
        // 2147483647, so 0 shows that the value was dropped, not wrapped.
        EXPECT_EQ(m.codeVersion, 0);
        EXPECT_FALSE(m.forceUpdate);
        EXPECT_FALSE(m.codeExternal);
        // One element of the wrong type discards the whole list: ["a",1] yields no entries, not
        // just "a".
        EXPECT_TRUE(m.code.dlls.empty());
        EXPECT_TRUE(m.code.aotMeta.empty());
        EXPECT_EQ(m.code.hash, "");
        EXPECT_EQ(m.res.remoteCatalogUrl, "");
        VelmoVersionInfo info;
        // With neither a readable fullVersion nor a readable appVersion there is nothing to build
        // a version from.
        EXPECT_FALSE(m.TryGetVersionInfo(info));
    }
}

TEST(VelmoVersionManifest, FromJsonErrors) {
    try {
        VelmoVersionManifest::FromJson("");
        FAIL() << "no exception";
    } catch (const Engine::ArgumentException& e) {
        EXPECT_STREQ(e.what(), "json is empty");
    }
    // Valid JSON is not enough, since the root must be an object: a list, a string, a number and
    // null are refused as well. Blank text is reported as a JSON error, unlike the empty argument
    // above.
    for (const char* bad : {"{", "not json", "{} trailing", "[]", "\"text\"", "12", "null", "   "}) {
        SCOPED_TRACE(bad);
        try {
            VelmoVersionManifest::FromJson(bad);
            // Records the failure without leaving the test, so the remaining texts are still
            // tried.
            ADD_FAILURE() << "no exception";
        } catch (const Engine::JsonException& e) {
            EXPECT_STRNE(e.what(), "");
        }
    }
    // The brackets balance, so this is well-formed JSON, and a "code" of the wrong type would
    // normally just keep its default. The exception therefore comes from the 200 levels of
    // nesting.
    std::string deep(200, '[');
    deep = R"({"code":)" + deep + std::string(200, ']') + "}";
    EXPECT_THROW(VelmoVersionManifest::FromJson(deep), Engine::JsonException);
}

TEST(VelmoVersionManifest, ToJsonRoundTripsInMemberOrder) {
    VelmoVersionManifest m;
    m.fullVersion = "1.4.0.12.7_android";
    m.appVersion = "1.4.0";
    m.resVersion = 12;
    m.codeVersion = 7;
    m.forceUpdate = true;
    m.channel = "测试";
    m.code.dlls = {"Velmo.HotUpdate.dll"};
    m.code.aotMeta = {"a", "b"};
    m.res.remoteCatalogUrl = "https://x/c.json";

    std::string compact = m.ToJson(false);
    const char* order[] = {"fullVersion", "appVersion", "resVersion", "codeVersion", "platform",
                           "minAppVersion", "forceUpdate", "cdnBase", "codeExternal", "resExternal",
                           "resCdnBase", "channel", "packageUrl", "packageAppVersion", "code", "dlls",
                           "aotMeta", "hash", "res", "catalogHash", "remoteCatalogUrl"};
    std::size_t last = 0;
    for (const char* name : order) {
        SCOPED_TRACE(name);
        // The opening quote and the colon make the match exact: "hash" is not found inside
        // "catalogHash", nor "code" inside "codeVersion". The search starts from the beginning
        // each time, so a member written too early falls below the last position and fails.
        std::size_t at = compact.find(std::string("\"") + name + "\":");
        ASSERT_NE(at, std::string::npos);
        EXPECT_GE(at, last);
        last = at;
    }
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_NE(m.ToJson(true).find('\n'), std::string::npos);

    VelmoVersionManifest back = VelmoVersionManifest::FromJson(m.ToJson(true));
    // Comparing the compact texts covers every written member at once, and going through the
    // indented form shows that the layout does not affect reading.
    EXPECT_EQ(back.ToJson(false), compact);
    EXPECT_EQ(back.channel, "测试");
    EXPECT_EQ(back.code.aotMeta, m.code.aotMeta);
}

// An absent list and an empty one mean different things here: absent, or null, means the manifest
// gives no digests, while empty means it gave some that could not be used.
TEST(VelmoVersionManifest, AotMetaDigestsAreReadOnlyWhenPresentAndWrittenBack) {
    struct Case {
        const char* code;
        std::optional<std::vector<std::string>> expected;
    } cases[] = {
        {R"({"aotMeta":["a"]})", std::nullopt},
        {R"({"aotMeta":["a"],"aotMetaSha256":null})", std::nullopt},
        {R"({"aotMeta":["a"],"aotMetaSha256":["ab"]})", std::vector<std::string>{"ab"}},
        // Present but unreadable counts as an empty list, which fails the count check.
        {R"({"aotMeta":["a"],"aotMetaSha256":"ab"})", std::vector<std::string>{}},
        {R"({"aotMeta":["a"],"aotMetaSha256":[1]})", std::vector<std::string>{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const VelmoVersionManifest m = VelmoVersionManifest::FromJson(std::string(R"({"code":)") + c.code + "}");
        EXPECT_EQ(m.code.aotMetaSha256, c.expected);
        // The difference has to survive writing. If an empty list were left out of the JSON, it
        // would read back as absent and the count check would no longer refuse it.
        EXPECT_EQ(VelmoVersionManifest::FromJson(m.ToJson(false)).code.aotMetaSha256, c.expected);
    }
    EXPECT_EQ(VelmoVersionManifest().ToJson(false).find("aotMetaSha256"), std::string::npos);
}
