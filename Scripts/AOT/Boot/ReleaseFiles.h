// A release's code folder as the code loader caches it and as velmo-release lays it out under
// "cdn/<platform>/<release folder>/code/": "Velmo.HotUpdate.dll" and "AOT/<name>" for each metadata
// file. Checks such a folder against the manifest's code part, so the player's cached-release
// check and the release tool's verify judge a folder alike. Stateless; any thread.
#pragma once

#include "Scripts/AOT/Version/VelmoCodePackageInfo.h"

#include <string>
#include <string_view>

namespace Velmo::AOT {

class ReleaseFiles {
public:
    // The verified version answer kept in a release's cache folder.
    static constexpr std::string_view EnvelopeFileName = "release-envelope.json";

    // aotMetaSha256 is absent or holds one digest per aotMeta name.
    static bool AotDigestCountMatches(const VelmoCodePackageInfo& code);
    // The assembly matches code.hash (which must not be blank); every aotMeta name is one plain path
    // component with a file AOT/<name>, matching its aotMetaSha256 digest when that is present.
    // False with fault naming the first file that is wrong.
    static bool TryCheckFolder(const std::string& folder, const VelmoCodePackageInfo& code, std::string& fault);
};

}  // namespace Velmo::AOT
