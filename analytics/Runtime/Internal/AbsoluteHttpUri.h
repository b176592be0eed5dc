// Whether a text is an absolute URI of the http or https scheme (scheme letters in any case)
// with a non-empty host: the only endpoints the HTTP sink can post to.
#pragma once

#include <string_view>

namespace RuRoviVevuzivad::Analytics::Internal {

bool IsAbsoluteHttpUri(std::string_view text) noexcept;

}  // namespace RuRoviVevuzivad::Analytics::Internal
