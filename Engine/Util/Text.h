// Text helpers with the shell's rules: white space is Unicode white space (U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000); "blank" is empty
// or only white space; case-insensitive comparison is ordinal over ASCII letters (invariant culture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Engine::Text {

bool IsWhiteSpace(char32_t cp) noexcept;
bool IsBlank(std::string_view text) noexcept;

std::string_view TrimView(std::string_view text) noexcept;
std::string Trim(std::string_view text);
std::string TrimStart(std::string_view text);
std::string TrimEnd(std::string_view text);

std::string ToUpperInvariant(std::string_view text);
std::string ToLowerInvariant(std::string_view text);

bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept;
std::size_t IndexOfIgnoreCase(std::string_view haystack, std::string_view needle) noexcept;
bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) noexcept;
bool StartsWith(std::string_view text, std::string_view prefix) noexcept;
bool EndsWith(std::string_view text, std::string_view suffix) noexcept;
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) noexcept;

// Decimal integers: optional sign, surrounding white space allowed; anything else, overflow
// included, fails and leaves value untouched.
bool TryParseInt32(std::string_view text, std::int32_t& value) noexcept;
bool TryParseInt64(std::string_view text, std::int64_t& value) noexcept;
// Invariant floating-point text (optional sign, digits, '.', exponent), surrounding white space allowed.
bool TryParseDouble(std::string_view text, double& value) noexcept;

}  // namespace Engine::Text
