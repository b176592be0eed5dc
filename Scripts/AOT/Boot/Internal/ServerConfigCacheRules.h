// Acceptance rule for a configuration text fetched from the packaged data URL.
#pragma once

#include <string_view>

namespace Velmo::AOT::Internal {

// After leading white space, one byte-order mark if present and white space again, the text
// begins with '{'.
bool LooksLikeJsonObject(std::string_view text);

}  // namespace Velmo::AOT::Internal
