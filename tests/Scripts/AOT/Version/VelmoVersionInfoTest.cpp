/*
 * Checks parsing, formatting, comparing and copying of version values written as three application
 * numbers, a resource number, a code number and a platform. Table tests run accepted and rejected
 * texts through TryParse and TryParseAppVersion, and confirm that failure resets the outputs. The
 * throwing variants are checked for the message or parameter name they report. Comparisons are
 * numeric, return -1, 0 or 1, and go from application numbers to resource to code, leaving the
 * platform out.
 */
#include "Scripts/AOT/Version/VelmoVersionInfo.h"

#include "Engine/Util/Exception.h"

#include <gtest/gtest.h>

#include <string>

using Velmo::AOT::VelmoVersionInfo;

namespace {

// Rejected rows give only the text and false; their remaining defaults are not read.
struct FullCase {
    const char* text;
    bool ok;
    int maj = 0, min = 0, pat = 0, res = 0, code = 0;
    const char* platform = "";
};

}  // namespace

TEST(VelmoVersionInfo, TryParseFullVersionTable) {
    // Numbers must fit a signed 32-bit integer: 2147483647 passes and 2147483648 fails. Some
    // literals are split in two because a hex escape takes in every hex digit that follows, so
    // "\x80" directly before a 1 would be read as one longer escape.
    const FullCase cases[] = {
        {" \t1.4.0.12.7_Android \n", true, 1, 4, 0, 12, 7, "android"},
        {"01.004.0.012.7_android", true, 1, 4, 0, 12, 7, "android"},
        {"1.4.0.2147483647.0_android", true, 1, 4, 0, 2147483647, 0, "android"},
        {"0.0.0.0.0_W1n64", true, 0, 0, 0, 0, 0, "w1n64"},
        {"\xE3\x80\x80" "1.4.0.12.7_android\xC2\xA0", true, 1, 4, 0, 12, 7, "android"},  // ideographic / no-break space
        {"1.4.0.12.7", false},
        {"1.4.0.12.7_", false},
        {"1.4.0.12.7_arm-64", false},
        {"1.4.0.12_android", false},
        {"v1.4.0.12.7_android", false},
        {"1.4.0.12.7_android x", false},
        {"1.4.0.2147483648.7_android", false},
        {"99999999999999999999.4.0.1.7_android", false},
        {"1.4.0.-1.7_android", false},
        {"+1.4.0.1.7_android", false},
        {"1..0.1.7_android", false},
        {"\xEF\xBC\x91.4.0.12.7_android", false},  // full-width digit one
        {"1.4.0.\xD9\xA1\xD9\xA2.7_android", false},  // Arabic-Indic digits
        {"1.4.0.12.7_andro\xC3\xAF" "d", false},      // non-ASCII letter in the platform
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        VelmoVersionInfo info;
        // A value no failed parse may leave behind; it shows that the output is overwritten even
        // when the text is rejected.
        info.AppMajor = 42;
        ASSERT_EQ(VelmoVersionInfo::TryParse(c.text, info), c.ok);
        if (!c.ok) {
            EXPECT_EQ(info.AppMajor, 0);  // reset, never a half-filled value
            // win64 is the platform of a default-constructed value, so failure gives back a
            // complete default.
            EXPECT_EQ(info.Platform, "win64");
            // Parse must reject the same texts that TryParse does.
            EXPECT_THROW(VelmoVersionInfo::Parse(c.text), Engine::FormatException);
            continue;
        }
        EXPECT_EQ(info.AppMajor, c.maj);
        EXPECT_EQ(info.AppMinor, c.min);
        EXPECT_EQ(info.AppPatch, c.pat);
        EXPECT_EQ(info.ResVersion, c.res);
        EXPECT_EQ(info.CodeVersion, c.code);
        EXPECT_EQ(info.Platform, c.platform);
    }
}

TEST(VelmoVersionInfo, TextFormsDropLeadingZeros) {
    // The numbers are stored as integers and the platform in lower case, so the output is a normal
    // form and not the input text.
    VelmoVersionInfo info = VelmoVersionInfo::Parse("01.004.0.012.7_Android");
    EXPECT_EQ(info.AppVersion(), "1.4.0");
    EXPECT_EQ(info.BuildFolderName(), "1.4.0.12.7");
    EXPECT_EQ(info.FullVersion(), "1.4.0.12.7_android");
    EXPECT_EQ(info.ToString(), "1.4.0.12.7_android");
    EXPECT_EQ(VelmoVersionInfo{}.FullVersion(), "0.0.0.0.0_win64");
}

TEST(VelmoVersionInfo, ParseErrorQuotesTheTextAsPassed) {
    try {
        VelmoVersionInfo::Parse(" bad ");
        FAIL() << "no exception";
    } catch (const Engine::FormatException& e) {
        // Two blanks follow the colon: one belongs to the message, the other to the untrimmed
        // input.
        EXPECT_STREQ(e.what(), "Invalid fullVersion:  bad ");
    }
    try {
        // With an empty argument the message simply ends after its colon and blank.
        VelmoVersionInfo::Parse({});
        FAIL() << "no exception";
    } catch (const Engine::FormatException& e) {
        EXPECT_STREQ(e.what(), "Invalid fullVersion: ");
    }
}

TEST(VelmoVersionInfo, TryParseAppVersionTable) {
    // 4294967296 is 2 to the power 32 and would wrap to 0 in 32 bits, so its row shows that
    // overflow is detected. Extra parts or a platform suffix are rejected as well.
    struct Case {
        const char* text;
        bool ok;
        int maj = 0, min = 0, pat = 0;
    } cases[] = {
        {"1.4.0", true, 1, 4, 0},
        {"  1.4.0\t", true, 1, 4, 0},
        {"007.08.09", true, 7, 8, 9},
        {"2147483647.0.1", true, 2147483647, 0, 1},
        {"1.4", false},
        {"1.4.0.0", false},
        {"1.4.4294967296", false},
        {"1.4.x", false},
        {"1.4.0_android", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from 9 makes an output left untouched by a failed parse visible, since failure
        // must set all three to 0.
        std::int32_t a = 9, b = 9, p = 9;
        ASSERT_EQ(VelmoVersionInfo::TryParseAppVersion(c.text, a, b, p), c.ok);
        EXPECT_EQ(a, c.ok ? c.maj : 0);
        EXPECT_EQ(b, c.ok ? c.min : 0);
        EXPECT_EQ(p, c.ok ? c.pat : 0);
    }
}

TEST(VelmoVersionInfo, CompareAppVersionIsNumeric) {
    // Compared as text, 1.10.0 would come before 1.9.9; as numbers, 10 is greater than 9.
    EXPECT_EQ(VelmoVersionInfo::CompareAppVersion("1.10.0", "1.9.9"), 1);
    EXPECT_EQ(VelmoVersionInfo::CompareAppVersion("1.9.9", "1.10.0"), -1);
    EXPECT_EQ(VelmoVersionInfo::CompareAppVersion(" 1.4.0", "01.04.00"), 0);
    EXPECT_EQ(VelmoVersionInfo::CompareAppVersion("2.0.0", "1.99.99"), 1);
    EXPECT_EQ(VelmoVersionInfo::CompareAppVersion("1.4.1", "1.4.2"), -1);
}

TEST(VelmoVersionInfo, CompareAppVersionNamesTheTextThatFails) {
    // Turns the outcome into text, so that a missing exception fails the comparison with a
    // readable value.
    auto message = [](const char* a, const char* b) -> std::string {
        try {
            VelmoVersionInfo::CompareAppVersion(a, b);
        } catch (const Engine::FormatException& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message("x", "1.0.0"), "Invalid appVersion: x");
    EXPECT_EQ(message("1.0.0", "y"), "Invalid appVersion: y");
    // When both are bad the first argument is the one reported.
    EXPECT_EQ(message("x", "y"), "Invalid appVersion: x");
}

TEST(VelmoVersionInfo, OrderIgnoresPlatform) {
    VelmoVersionInfo a = VelmoVersionInfo::Parse("1.4.0.12.7_android");
    VelmoVersionInfo b = VelmoVersionInfo::Parse("1.4.0.12.7_win64");
    EXPECT_EQ(a.CompareTo(b), 0);

    // App numbers decide before content, content before code.
    EXPECT_EQ(VelmoVersionInfo::Parse("1.5.0.0.0_a").CompareTo(VelmoVersionInfo::Parse("1.4.0.99.99_a")), 1);
    // Resource 3 beats 2 even though the code numbers, 0 against 99, point the other way.
    EXPECT_EQ(VelmoVersionInfo::Parse("1.4.0.3.0_a").CompareTo(VelmoVersionInfo::Parse("1.4.0.2.99_a")), 1);
    EXPECT_EQ(VelmoVersionInfo::Parse("1.4.0.3.1_a").CompareTo(VelmoVersionInfo::Parse("1.4.0.3.2_a")), -1);
    EXPECT_EQ(a.CompareResTo(a.WithRes(13)), -1);
    EXPECT_EQ(a.CompareCodeTo(a.WithCode(6)), 1);
    // Both other numbers differ, 12 against 1 and 7 against 1, yet the application parts are
    // equal.
    EXPECT_EQ(a.CompareAppTo(a.WithRes(1).WithCode(1)), 0);
}

TEST(VelmoVersionInfo, NullOther) {
    VelmoVersionInfo a;
    // Null sorts before any value here, whereas the three narrower comparisons below throw.
    EXPECT_EQ(a.CompareTo(nullptr), 1);
    const VelmoVersionInfo* none = nullptr;
    auto expectNamesOther = [](auto&& call) {
        try {
            call();
            // ADD_FAILURE records the problem without leaving the test, so the remaining calls are
            // still checked.
            ADD_FAILURE() << "no exception";
        } catch (const Engine::ArgumentNullException& e) {
            EXPECT_EQ(e.ParamName(), "other");
        }
    };
    expectNamesOther([&] { a.CompareAppTo(none); });
    expectNamesOther([&] { a.CompareResTo(none); });
    expectNamesOther([&] { a.CompareCodeTo(none); });
}

TEST(VelmoVersionInfo, WithCopiesAndLeavesOriginal) {
    VelmoVersionInfo a = VelmoVersionInfo::Parse("1.4.0.12.7_android");
    // WithCode works on the copy returned by WithRes, so both changes add up in b while a keeps 12
    // and 7.
    VelmoVersionInfo b = a.WithRes(20).WithCode(30);
    EXPECT_EQ(b.FullVersion(), "1.4.0.20.30_android");
    EXPECT_EQ(a.FullVersion(), "1.4.0.12.7_android");
}
