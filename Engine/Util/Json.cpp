#include "Engine/Util/Json.h"

#include "Engine/Util/Exception.h"
#include "Engine/Util/Text.h"

namespace Engine::Json {

namespace {
struct DepthExceeded {};
}  // namespace

nlohmann::json Parse(std::string_view text, int maxDepth) {
    std::string error;
    nlohmann::json value;
    if (!TryParse(text, value, &error, maxDepth)) throw JsonException(error);
    return value;
}

bool TryParse(std::string_view text, nlohmann::json& out, std::string* error, int maxDepth) {
    auto limit = [maxDepth](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // The reader reports a container's start at its parent's depth.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= maxDepth)
            throw DepthExceeded{};
        return true;
    };
    try {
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
    for (auto it = object.begin(); it != object.end(); ++it)
        if (Text::EqualsIgnoreCase(it.key(), name)) return &it.value();
    return nullptr;
}

const std::string* FindString(const nlohmann::json& object, std::string_view name) {
    const nlohmann::json* member = FindMember(object, name);
    return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

}  // namespace Engine::Json
