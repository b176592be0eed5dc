/*
 * Judges a release folder from the cheapest test to the dearest: manifest fields, then the
 * assembly's digest, then each metadata file in manifest order, stopping at the first mismatch so
 * that fault describes one problem.
 */
#include "Scripts/AOT/Boot/ReleaseFiles.h"

#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/HotUpdateCodeLoader.h"
#include "Scripts/AOT/Boot/Internal/HotUpdateCodeLoaderRules.h"

#include <filesystem>
#include <system_error>

namespace Velmo::AOT {

bool ReleaseFiles::AotDigestCountMatches(const VelmoCodePackageInfo& code) {
    return !code.aotMetaSha256 || code.aotMetaSha256->size() == code.aotMeta.size();
}

bool ReleaseFiles::TryCheckFolder(const std::string& folder, const VelmoCodePackageInfo& code, std::string& fault) {
    const std::string dll(HotUpdateCodeLoader::HotUpdateDllFileName);
    if (Engine::Text::IsBlank(code.hash)) {
        fault = "code.hash is empty";
        return false;
    }
    // The loop below indexes the digests by metadata position, so 3 names with 2 digests must be
    // refused here or the last lookup would run past the end.
    if (!AotDigestCountMatches(code)) {
        fault = "aotMetaSha256 has " + std::to_string(code.aotMetaSha256->size()) + " digests for " +
                std::to_string(code.aotMeta.size()) + " metadata files";
        return false;
    }
    std::string bytes;
    std::string error;
    std::error_code ec;
    // A directory under this name or a file that cannot be read is also reported as missing.
    if (!std::filesystem::is_regular_file(folder + "/" + dll, ec) ||
        !Internal::TryReadAllBytes(folder + "/" + dll, bytes, error)) {
        fault = dll + " is missing";
        return false;
    }
    if (!Internal::Sha256Matches(bytes, code.hash)) {
        fault = dll + " does not match code.hash";
        return false;
    }
    for (std::size_t i = 0; i < code.aotMeta.size(); ++i) {
        const std::string& name = code.aotMeta[i];
        // Checked before the name is joined to the path, so "../x" is refused without touching the
        // disk.
        if (!Internal::IsPlainPathComponent(name)) {
            fault = "metadata name \"" + name + "\" is not one plain path component";
            return false;
        }
        const std::string path = folder + "/AOT/" + name;
        if (!std::filesystem::is_regular_file(path, ec) || !Internal::TryReadAllBytes(path, bytes, error)) {
            fault = "AOT/" + name + " is missing";
            return false;
        }
        // Without a digest list, a metadata file only has to exist and be readable.
        if (code.aotMetaSha256 && !Internal::Sha256Matches(bytes, (*code.aotMetaSha256)[i])) {
            fault = "AOT/" + name + " does not match aotMetaSha256";
            return false;
        }
    }
    return true;
}

}  // namespace Velmo::AOT
