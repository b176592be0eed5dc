// The version service's answer (GET /api/v1/version) and the update rules derived from it:
// required shell version, forced full package, hot update applicable.
// FromJson maps members by exact name; absent, null and wrongly typed members keep their defaults,
// and code/res are always present. A plain value; main thread.
#pragma once

#include "Scripts/AOT/Version/VelmoCodePackageInfo.h"
#include "Scripts/AOT/Version/VelmoResPackageInfo.h"
#include "Scripts/AOT/Version/VelmoVersionInfo.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Velmo::AOT {

class VelmoVersionManifest {
public:
    std::string fullVersion;
    std::string appVersion;
    std::int32_t resVersion = 0;
    std::int32_t codeVersion = 0;
    std::string platform;
    std::string minAppVersion;
    bool forceUpdate = false;
    std::string cdnBase;
    bool codeExternal = false;
    bool resExternal = false;
    std::string resCdnBase;
    std::string channel;
    std::string packageUrl;
    std::string packageAppVersion;
    VelmoCodePackageInfo code;
    VelmoResPackageInfo res;

    // Empty text: Engine::ArgumentException "json is empty". Malformed text or a value that is not
    // an object: Engine::JsonException carrying the reader's message.
    static VelmoVersionManifest FromJson(std::string_view json);
    // Every member in declaration order, code and res nested; indented when pretty.
    std::string ToJson(bool pretty) const;

    // fullVersion when it parses, else appVersion + resVersion/codeVersion/platform when appVersion
    // parses and platform is not empty; otherwise false with info reset to the default value.
    bool TryGetVersionInfo(VelmoVersionInfo& info) const;
    // minAppVersion, else packageAppVersion when forceUpdate, else "".
    std::string RequiredShellVersion() const;
    bool RequiresForceFullPackage(std::string_view localAppVersion) const;
    // Not forced, and localAppVersion equals appVersion exactly (ordinal).
    bool CanApplyHotUpdate(std::string_view localAppVersion) const;
};

}  // namespace Velmo::AOT
