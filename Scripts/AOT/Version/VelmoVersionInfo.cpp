/*
 * Converts versions between text and numbers and orders them. Parsing trims the text, hands it to
 * the pattern matchers and copies the parts into a fresh value; formatting builds each longer form
 * from the shorter one. The comparisons reduce to Sign on single numbers, taken from the most
 * significant to the least, and the first difference decides.
 */
#include "Scripts/AOT/Version/VelmoVersionInfo.h"

#include "Engine/Util/Exception.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Version/Internal/VersionPattern.h"

namespace Velmo::AOT {

namespace {

// Compares instead of subtracting, so results stay within -1, 0 and 1 and extreme values cannot
// overflow.
int Sign(std::int64_t a, std::int64_t b) noexcept { return a < b ? -1 : (a > b ? 1 : 0); }

int CompareTriple(std::int32_t a1, std::int32_t a2, std::int32_t a3, std::int32_t b1, std::int32_t b2,
                  std::int32_t b3) noexcept {
    // A nonzero sign is the answer; 0 moves on to the next number. For 1.10.0 against 1.9.3 the
    // majors tie and 10 > 9 gives 1, where a text comparison would put 1.10.0 first.
    if (int c = Sign(a1, b1)) return c;
    if (int c = Sign(a2, b2)) return c;
    return Sign(a3, b3);
}

const VelmoVersionInfo& RequireOther(const VelmoVersionInfo* other) {
    if (other == nullptr) throw Engine::ArgumentNullException("other");
    return *other;
}

}  // namespace

std::string VelmoVersionInfo::AppVersion() const {
    return std::to_string(AppMajor) + "." + std::to_string(AppMinor) + "." + std::to_string(AppPatch);
}

std::string VelmoVersionInfo::BuildFolderName() const {
    return AppVersion() + "." + std::to_string(ResVersion) + "." + std::to_string(CodeVersion);
}

std::string VelmoVersionInfo::FullVersion() const { return BuildFolderName() + "_" + Platform; }

bool VelmoVersionInfo::TryParse(std::string_view fullVersion, VelmoVersionInfo& info) noexcept {
    Internal::FullVersionParts parts;
    // parts.platform is a view into fullVersion, so that text must stay alive until the platform
    // is copied below.
    if (!Internal::MatchFullVersion(Engine::Text::TrimView(fullVersion), parts)) {
        info = VelmoVersionInfo{};
        return false;
    }
    VelmoVersionInfo v;
    v.AppMajor = parts.maj;
    v.AppMinor = parts.min;
    v.AppPatch = parts.pat;
    v.ResVersion = parts.res;
    v.CodeVersion = parts.code;
    // The function is noexcept, so an exception leaving it would end the program; lower-casing
    // allocates and therefore needs the catch.
    try {
        v.Platform = Engine::Text::ToLowerInvariant(parts.platform);
    } catch (...) {  // out of memory: a plain failure, as promised
        info = VelmoVersionInfo{};
        return false;
    }
    info = std::move(v);
    return true;
}

VelmoVersionInfo VelmoVersionInfo::Parse(std::string_view fullVersion) {
    VelmoVersionInfo info;
    // The message quotes the untrimmed argument, so stray white space shows up in it.
    if (!TryParse(fullVersion, info))
        throw Engine::FormatException("Invalid fullVersion: " + std::string(fullVersion));
    return info;
}

bool VelmoVersionInfo::TryParseAppVersion(std::string_view appVersion, std::int32_t& major, std::int32_t& minor,
                                          std::int32_t& patch) noexcept {
    // MatchAppVersion leaves its outputs alone on failure, so this line is what makes them 0 then.
    major = minor = patch = 0;
    return Internal::MatchAppVersion(Engine::Text::TrimView(appVersion), major, minor, patch);
}

int VelmoVersionInfo::CompareAppVersion(std::string_view a, std::string_view b) {
    std::int32_t a1, a2, a3, b1, b2, b3;
    if (!TryParseAppVersion(a, a1, a2, a3)) throw Engine::FormatException("Invalid appVersion: " + std::string(a));
    if (!TryParseAppVersion(b, b1, b2, b3)) throw Engine::FormatException("Invalid appVersion: " + std::string(b));
    return CompareTriple(a1, a2, a3, b1, b2, b3);
}

int VelmoVersionInfo::CompareAppTo(const VelmoVersionInfo* other) const {
    const VelmoVersionInfo& o = RequireOther(other);
    return CompareTriple(AppMajor, AppMinor, AppPatch, o.AppMajor, o.AppMinor, o.AppPatch);
}

int VelmoVersionInfo::CompareResTo(const VelmoVersionInfo* other) const {
    return Sign(ResVersion, RequireOther(other).ResVersion);
}

int VelmoVersionInfo::CompareCodeTo(const VelmoVersionInfo* other) const {
    return Sign(CodeVersion, RequireOther(other).CodeVersion);
}

int VelmoVersionInfo::CompareTo(const VelmoVersionInfo* other) const {
    // Must come before CompareAppTo, which throws on null. A result of 0 does not mean equal
    // values: 1.4.0.12.7_android and 1.4.0.12.7_win64 compare as 0.
    if (other == nullptr) return 1;
    if (int c = CompareAppTo(other)) return c;
    if (int c = CompareResTo(other)) return c;
    return CompareCodeTo(other);
}

VelmoVersionInfo VelmoVersionInfo::WithRes(std::int32_t res) const {
    // Works on a copy, so the platform and the other numbers carry over and this object stays
    // unchanged.
    VelmoVersionInfo v = *this;
    v.ResVersion = res;
    return v;
}

VelmoVersionInfo VelmoVersionInfo::WithCode(std::int32_t code) const {
    VelmoVersionInfo v = *this;
    v.CodeVersion = code;
    return v;
}

}  // namespace Velmo::AOT
