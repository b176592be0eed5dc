// Where a packaged data file lives, shared by the configuration, channel and trust-file loaders: the
// local path in the packaged data folder (desktop builds), its URL form (archive or web folders), and
// one read of it behind that URL.
#pragma once

#include "Engine/Routines/Routine.h"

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

// One read of a packaged file behind a URL (LanHttp::Get): its outcome, and for a failed read
// what went wrong in one text.
struct PackagedRead {
    bool ok = false;
    int status = 0;
    std::string body;
    // The request's error text, else "HTTP " and the status.
    std::string Failure() const { return body.empty() ? "HTTP " + std::to_string(status) : body; }
};
// A step routine; the caller awaits it at once, so `read` outlives it.
Engine::Routine ReadPackagedUrl(std::string url, int timeoutSeconds, PackagedRead& read);

// Removes one leading byte-order mark (U+FEFF as UTF-8).
std::string StripBom(std::string_view text);

// The whole file as UTF-8 text (ill-formed bytes replaced by U+FFFD). Throws Engine::IOException
// with the system's reason when the file cannot be read.
std::string ReadAllText(const std::string& path);

}  // namespace Velmo::AOT::Internal
