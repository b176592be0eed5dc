// Reading the catalog JSON (format in ContentCatalogs.h) into a ResourceLocator, and the id rules
// the system shares: relative ids, remote and local ids. Used by ContentCatalogs and its tests.
#pragma once

#include "Engine/Content/ResourceLocator.h"

#include <memory>
#include <string>
#include <string_view>

namespace Engine::Internal {

// http:// or https:// (any case).
bool IsRemoteId(std::string_view id) noexcept;
// An absolute path or a file:// URL.
bool IsLocalFileId(std::string_view id) noexcept;
// id as it stands when it is a URL or an absolute path; otherwise joined to the folder of
// sourceId (its text up to the last '/', query and fragment left out). A sourceId without '/'
// leaves id unchanged.
std::string ResolveRelativeId(std::string_view id, std::string_view sourceId);

// The locator of a catalog read from sourceId (the id it was actually read from). Null, with the
// reason in error, for malformed text, a missing or wrongly typed member, a dependency on an
// unknown bundle, a bad hash, or a catalog read over the network that names local files.
std::shared_ptr<ResourceLocator> ReadCatalog(std::string_view json, std::string_view sourceId, std::string& error);

}  // namespace Engine::Internal
