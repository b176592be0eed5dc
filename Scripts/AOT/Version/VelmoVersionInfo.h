// The version of a release of the downloadable game part: shell major.minor.patch, content version,
// code version and platform word, with its text forms and its order.
// A plain value, created for each use; it has no value equality (compare fields). Parsing is
// culture-independent and never throws in the Try forms. Main thread, like every caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Velmo::AOT {

class VelmoVersionInfo final {
public:
    std::int32_t AppMajor = 0;
    std::int32_t AppMinor = 0;
    std::int32_t AppPatch = 0;
    std::int32_t ResVersion = 0;
    std::int32_t CodeVersion = 0;
    std::string Platform = "win64";

    // "major.minor.patch", e.g. 1.4.0.
    std::string AppVersion() const;
    // AppVersion + ".res.code", e.g. 1.4.0.12.7.
    std::string BuildFolderName() const;
    // BuildFolderName + "_" + Platform, e.g. 1.4.0.12.7_android.
    std::string FullVersion() const;
    std::string ToString() const { return FullVersion(); }

    // "maj.min.pat.res.code_platform" after trimming white space, ASCII digits only, every number
    // within 32 bits, platform of ASCII letters and digits (stored lower case). On failure info is
    // reset to a default-constructed value and false is returned.
    static bool TryParse(std::string_view fullVersion, VelmoVersionInfo& info) noexcept;
    // TryParse, or Engine::FormatException "Invalid fullVersion: " + the text as passed.
    static VelmoVersionInfo Parse(std::string_view fullVersion);
    // "major.minor.patch" under the same rules; all three outputs are 0 on failure.
    static bool TryParseAppVersion(std::string_view appVersion, std::int32_t& major, std::int32_t& minor,
                                   std::int32_t& patch) noexcept;
    // -1, 0 or 1 numerically; Engine::FormatException "Invalid appVersion: " + a (checked first) or + b.
    static int CompareAppVersion(std::string_view a, std::string_view b);

    // -1, 0 or 1 by the app numbers, the content version or the code version; a null other throws
    // Engine::ArgumentNullException naming "other".
    int CompareAppTo(const VelmoVersionInfo* other) const;
    int CompareResTo(const VelmoVersionInfo* other) const;
    int CompareCodeTo(const VelmoVersionInfo* other) const;
    // App numbers, then content, then code; the platform takes no part. A null other gives 1.
    int CompareTo(const VelmoVersionInfo* other) const;

    int CompareAppTo(const VelmoVersionInfo& other) const { return CompareAppTo(&other); }
    int CompareResTo(const VelmoVersionInfo& other) const { return CompareResTo(&other); }
    int CompareCodeTo(const VelmoVersionInfo& other) const { return CompareCodeTo(&other); }
    int CompareTo(const VelmoVersionInfo& other) const { return CompareTo(&other); }

    VelmoVersionInfo WithRes(std::int32_t res) const;
    VelmoVersionInfo WithCode(std::int32_t code) const;
};

}  // namespace Velmo::AOT
