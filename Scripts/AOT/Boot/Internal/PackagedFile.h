// Where a packaged data file lives, shared by the configuration and channel loaders: the local path
// in the packaged data folder (desktop builds) and its URL form (archive or web folders).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Velmo::AOT::Internal {

// Begins with "http://", "https://" or "jar:", ignoring case.
bool IsRemoteUrl(std::string_view path);

// The packaged data folder joined with fileName; nullopt when the folder is blank.
std::optional<std::string> PackagedFilePath(std::string_view fileName);

// The joined path when it is not a URL and names an existing file; nullopt otherwise.
std::optional<std::string> FindLocalPackagedFile(std::string_view fileName);

// The folder with '\' turned into '/' and trailing '/' removed, then "/" and fileName;
// nullopt when the folder is blank.
std::optional<std::string> BuildPackagedDataUrl(std::string_view fileName);

// Removes one leading byte-order mark (U+FEFF as UTF-8).
std::string StripBom(std::string_view text);

// The whole file as UTF-8 text (ill-formed bytes replaced by U+FFFD). Throws Engine::IOException
// with the system's reason when the file cannot be read.
std::string ReadAllText(const std::string& path);

}  // namespace Velmo::AOT::Internal
