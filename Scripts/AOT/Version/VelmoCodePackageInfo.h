// The code part ("code") of the version service's manifest: the release's assemblies, its
// supplementary AOT metadata files in load order, and the SHA-256 of the hot-update assembly.
// A plain value read by the code loader.
#pragma once

#include <string>
#include <vector>

namespace Velmo::AOT {

class VelmoCodePackageInfo {
public:
    std::vector<std::string> dlls;
    std::vector<std::string> aotMeta;
    std::string hash;
};

}  // namespace Velmo::AOT
