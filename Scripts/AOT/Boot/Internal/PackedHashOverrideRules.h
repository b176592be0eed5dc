// The hand-over behind PackedHashOverride::ApplyToNetwork, with the receiver's names as parameters
// so tests can point it at a layer that lacks the type or the method.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Velmo::AOT::Internal {

void HandOverPackedHashTable(const std::optional<std::string>& text, std::string_view qualifiedTypeName,
                             std::string_view methodName);

}  // namespace Velmo::AOT::Internal
