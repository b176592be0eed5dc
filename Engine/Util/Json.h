// JSON reading helpers over nlohmann::json with the rules outside text needs: a nesting limit,
// no trailing text after the value, and member lookup that prefers the exact name and falls back
// to a case-insensitive match (as the platform's object mapper does).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Engine::Json {

// Nesting depth counts containers: "[[1]]" has depth 2. Throws Engine::JsonException with the
// reader's message on malformed text, trailing text or nesting deeper than maxDepth.
nlohmann::json Parse(std::string_view text, int maxDepth = 64);

// Same rules; false with the reader's message in *error instead of throwing.
bool TryParse(std::string_view text, nlohmann::json& out, std::string* error = nullptr, int maxDepth = 64);

// The member named name of an object (exact first, then ASCII case-insensitive); nullptr when the
// value is not an object or has no such member.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name);

// The member as text when it is a JSON string; nullptr otherwise (absent, null or another type).
const std::string* FindString(const nlohmann::json& object, std::string_view name);

// The value as a whole number within 32 bits; nullopt for a fraction, an out-of-range number, a
// boolean or any other type.
std::optional<std::int32_t> AsInt32(const nlohmann::json& value);

}  // namespace Engine::Json
