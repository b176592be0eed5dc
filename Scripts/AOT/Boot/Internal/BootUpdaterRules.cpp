#include "Scripts/AOT/Boot/Internal/BootUpdaterRules.h"

namespace Velmo::AOT::Internal {

std::string PercentEncode(std::string_view value) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        // char may be signed; a byte from 0x80 up would then be negative and index outside Hex.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High four bits first, then the low four: '/' is 0x2F and becomes "%2F".
            out.push_back(Hex[c >> 4]);
            out.push_back(Hex[c & 0x0F]);
        }
    }
    return out;
}

std::string BuildVersionRequestUrl(std::string_view base, std::string_view platform, std::string_view appVersion,
                                   std::string_view baselineCodeHash, std::string_view channel) {
    std::string url(base);
    url += "/api/v1/version?platform=";
    // Added without escaping, so the caller must pass a text that is already fit for a query.
    url += platform;
    url += "&appVersion=";
    url += PercentEncode(appVersion);
    if (!baselineCodeHash.empty()) url += "&baselineCodeHash=" + PercentEncode(baselineCodeHash);
    if (!channel.empty()) url += "&channel=" + PercentEncode(channel);
    return url;
}

bool RunsPatchedCode(const VelmoVersionInfo& local, const VelmoVersionInfo& remote) {
    // Two records that both hold 0 are equal but still mean the baseline, hence the first test.
    return remote.CodeVersion > 0 && local.CodeVersion == remote.CodeVersion;
}

std::string PackagedCodeRunsNote(std::int32_t storedCodeVersion, bool refetchFailed) {
    std::string note = "运行包内基准代码：已下载的代码版本 " + std::to_string(storedCodeVersion) + " 不可用";
    if (refetchFailed) note += "，重新下载失败";
    return note;
}

VelmoVersionInfo AppliedVersion(const VelmoVersionInfo& local, const VelmoVersionInfo& remote, bool codeApplied,
                                bool resApplied) {
    VelmoVersionInfo info;
    info.AppMajor = remote.AppMajor;
    info.AppMinor = remote.AppMinor;
    info.AppPatch = remote.AppPatch;
    // A part that was not applied keeps the local number, so the stored record does not claim
    // content or code the device lacks.
    info.ResVersion = resApplied ? remote.ResVersion : local.ResVersion;
    info.CodeVersion = codeApplied ? remote.CodeVersion : local.CodeVersion;
    info.Platform = remote.Platform.empty() ? local.Platform : remote.Platform;
    return info;
}

}  // namespace Velmo::AOT::Internal
