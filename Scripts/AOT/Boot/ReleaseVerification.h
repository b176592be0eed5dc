// The player's side of signed releases. With the packaged "release-keys.json" the boot is
// fail-closed: the version answer must be an envelope signed by a trusted key, the verified answer
// is kept in the release's cache folder, and a cached release loads only when that kept answer
// verifies again and every file matches it. Without the file the boot behaves as before (an
// envelope is unwrapped with a warning). The boot flow calls LoadTrust and TryOpenAnswer at the
// version check, the code loader KeepWithRelease and TryVerifyCachedRelease. Process-wide state;
// main thread only.
#pragma once

#include "Engine/Routines/Routine.h"
#include "Scripts/AOT/Version/VelmoVersionInfo.h"

#include <string>
#include <string_view>
#include <vector>

namespace Velmo::AOT {

class ReleaseVerification {
public:
    // Put before what was wrong in the boot's reason for a refused answer.
    static constexpr std::string_view RefusalPrefix = "版本清单未通过签名校验: ";

    // Reads the packaged trust file (a step routine; read anew on every call). An absent file
    // trusts nothing and checks nothing; a file that cannot be read or parsed refuses everything.
    static Engine::Routine LoadTrust();
    // The package holds a trust file (usable or not).
    static bool IsEnforced();

    // The manifest text inside the version service's answer. False with fault saying what was
    // wrong when the package trusts keys and the answer is not verified by one of them, or when an
    // envelope cannot be read.
    static bool TryOpenAnswer(std::string_view body, std::string& manifestText, std::string& fault);
    // Writes the answer verified by the last TryOpenAnswer into a release's folder; nothing to do
    // when none was verified. False with error when it cannot be written.
    static bool KeepWithRelease(const std::string& folder, std::string& error);
    // With a trust file: the folder's kept answer verifies, names this release and these metadata
    // files, and every file matches it. Without one: true. False with fault otherwise.
    static bool TryVerifyCachedRelease(const std::string& folder, const VelmoVersionInfo& version,
                                       const std::vector<std::string>& aotMeta, std::string& fault);

    // Forgets the trust file and the verified answer.
    static void Reset();
};

}  // namespace Velmo::AOT
