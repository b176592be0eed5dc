/*
 * Wraps the nlohmann parser with a nesting limit and adds tolerant member lookup and strict
 * integer reading. Parse is TryParse with the error text turned into an exception. The lookups
 * return pointers into the caller's JSON value, so these are valid only while that value lives
 * unchanged.
 */
#include "Engine/Util/Json.h"

#include "Engine/Util/Exception.h"
#include "Engine/Util/Text.h"

#include <limits>

namespace Engine::Json {

namespace {
// Not derived from nlohmann's exceptions, so TryParse can tell its own abort from a syntax error.
struct DepthExceeded {};
}  // namespace

nlohmann::json Parse(std::string_view text, int maxDepth) {
    std::string error;
    nlohmann::json value;
    if (!TryParse(text, value, &error, maxDepth)) throw JsonException(error);
    return value;
}

bool TryParse(std::string_view text, nlohmann::json& out, std::string* error, int maxDepth) {
    // With maxDepth 1, "[[1]]" reports its outer array at depth 0, which passes, and the inner one
    // at depth 1, which throws.
    auto limit = [maxDepth](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // The reader reports a container's start at its parent's depth.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= maxDepth)
            throw DepthExceeded{};
        return true;
    };
    try {
        // A throwing parse never reaches the assignment, so out keeps its old value on failure.
        out = nlohmann::json::parse(text.begin(), text.end(), limit);
        return true;
    } catch (const DepthExceeded&) {
        if (error) *error = "The maximum configured depth of " + std::to_string(maxDepth) + " has been exceeded.";
    } catch (const nlohmann::json::exception& e) {
        if (error) *error = e.what();
    }
    return false;
}

const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    if (auto it = object.find(name); it != object.end()) return &*it;
    // Keys that differ only in case may coexist; the first match in iteration order wins.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (Text::EqualsIgnoreCase(it.key(), name)) return &it.value();
    return nullptr;
}

const std::string* FindString(const nlohmann::json& object, std::string_view name) {
    const nlohmann::json* member = FindMember(object, name);
    return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::int32_t> AsInt32(const nlohmann::json& value) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    // Unsigned first: nlohmann counts unsigned numbers as integers too.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(hi)) return static_cast<std::int32_t>(u);
    } else if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        if (i >= lo && i <= hi) return static_cast<std::int32_t>(i);
    }
    // A number written as 1.0 is stored as floating point and also ends here.
    return std::nullopt;
}

}  // namespace Engine::Json
