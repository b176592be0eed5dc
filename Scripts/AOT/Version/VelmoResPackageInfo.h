// The content part ("res") of the version service's manifest. A blank remoteCatalogUrl means the
// release has no remote content. A plain value read by the boot flow and the catalog updater.
#pragma once

#include <string>

namespace Velmo::AOT {

class VelmoResPackageInfo {
public:
    std::string catalogHash;
    std::string remoteCatalogUrl;
};

}  // namespace Velmo::AOT
