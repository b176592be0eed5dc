// The URL test of the endpoint classes, kept here so that tests reach it directly.
#pragma once

#include <string_view>

namespace Velmo::AOT::Internal {

// The trimmed value parses as an absolute URI with the scheme http or https (any case) and a
// non-blank host; a port, when written, is decimal and at most 65535.
bool IsHttpUrl(std::string_view value);

}  // namespace Velmo::AOT::Internal
