// UTF-8 helpers for texts held as std::string. Ill-formed input is never trusted: decoding stops
// at (or replaces) the first bad sequence instead of reading past the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Engine::Utf8 {

// Decodes the code point at pos and advances pos; false (pos unchanged) at the end or on an
// ill-formed sequence (overlong forms, surrogates and values above U+10FFFF are ill-formed).
bool NextCodePoint(std::string_view text, std::size_t& pos, char32_t& cp) noexcept;

bool IsWellFormed(std::string_view text) noexcept;

// Number of code points; an ill-formed byte counts as one.
std::size_t CodePointCount(std::string_view text) noexcept;

// Length in UTF-16 code units (code points above U+FFFF count twice); ill-formed bytes count once.
std::size_t Utf16Length(std::string_view text) noexcept;

void Append(std::string& out, char32_t cp);

// Copy with every ill-formed sequence replaced by U+FFFD.
std::string Sanitize(std::string_view text);

// Bytes of the ill-formed sequence at pos (at least 1): the longest start of a well-formed one, or
// the lone byte. Each such maximal subpart becomes one U+FFFD, as in Sanitize.
std::size_t IllFormedLength(std::string_view text, std::size_t pos) noexcept;

}  // namespace Engine::Utf8
