// Text rules of the channel loader, kept here so that tests reach them directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Velmo::AOT::Internal {

// The first line of a channel file: up to the first CR or LF, trimmed of white space, with any
// leading byte-order marks removed.
std::string FirstLine(std::string_view text);

// Every non-blank `id` of a channel catalog text ({"channels":[{"id":"..."}]}), as written.
// Throws Engine::JsonException when the text is not JSON; members of the wrong kind are skipped.
std::vector<std::string> ParseChannelCatalogIds(std::string_view json);

}  // namespace Velmo::AOT::Internal
