// Pure rules of the boot flow, kept apart from the component so that tests reach them directly:
// URL escaping (also used by the code loader), the version request's URL, when the current code
// patch is fetched again, and the version stored after an update. Main thread, like the flow.
#pragma once

#include "Scripts/AOT/Version/VelmoVersionInfo.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Velmo::AOT::Internal {

// Percent-escapes a query value or one path segment: every byte outside the unreserved set
// (ALPHA DIGIT - . _ ~) becomes %XX with upper-case hex digits, so '&', '=', '+', '#', '?', '/' and
// non-ASCII never reshape the URL.
std::string PercentEncode(std::string_view value);

// base + "/api/v1/version?platform=" + platform (as given) + "&appVersion=" + escaped app version,
// then "&baselineCodeHash=" and "&channel=" with escaped values when those are not empty.
std::string BuildVersionRequestUrl(std::string_view base, std::string_view platform, std::string_view appVersion,
                                   std::string_view baselineCodeHash, std::string_view channel);

// The device has applied the release's code patch and should run it, not the packaged baseline:
// the stored code version is the release's and above 0, the baseline's own.
bool RunsPatchedCode(const VelmoVersionInfo& local, const VelmoVersionInfo& remote);

// The status line and boot report reason when the packaged baseline runs although the stored code
// version names a downloaded patch (its cache unusable, and fetching it again failed when tried).
std::string PackagedCodeRunsNote(std::int32_t storedCodeVersion, bool refetchFailed);

// The version stored after an update: shell numbers from remote, content and code from remote only
// where applied, platform from remote unless it is empty.
VelmoVersionInfo AppliedVersion(const VelmoVersionInfo& local, const VelmoVersionInfo& remote, bool codeApplied,
                                bool resApplied);

}  // namespace Velmo::AOT::Internal
