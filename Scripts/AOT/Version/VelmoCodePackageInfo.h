// The code part ("code") of the version service's manifest: the release's assemblies, its
// supplementary AOT metadata files in load order, the SHA-256 of the hot-update assembly and, when
// the release tool wrote it, the SHA-256 of each metadata file in the order of aotMeta.
// A plain value read by the code loader.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Velmo::AOT {

class VelmoCodePackageInfo {
public:
    std::vector<std::string> dlls;
    std::vector<std::string> aotMeta;
    std::string hash;
    // Absent (nullopt) in manifests that predate it; present but not an array of texts reads as an
    // empty list, so it fails the count check instead of passing unchecked.
    std::optional<std::vector<std::string>> aotMetaSha256;
};

}  // namespace Velmo::AOT
