// Hand-written matchers for the two version texts (full version and app version), used by
// VelmoVersionInfo. Input must already be trimmed; the whole text has to match. Digits are ASCII
// only and every number must fit a 32-bit signed integer (leading zeros allowed).
#pragma once

#include <cstdint>
#include <string_view>

namespace Velmo::AOT::Internal {

struct FullVersionParts {
    std::int32_t maj = 0, min = 0, pat = 0, res = 0, code = 0;
    std::string_view platform;  // points into the matched text
};

// "maj.min.pat.res.code_platform", platform of ASCII letters and digits.
bool MatchFullVersion(std::string_view text, FullVersionParts& parts) noexcept;
// "maj.min.pat".
bool MatchAppVersion(std::string_view text, std::int32_t& maj, std::int32_t& min, std::int32_t& pat) noexcept;

}  // namespace Velmo::AOT::Internal
