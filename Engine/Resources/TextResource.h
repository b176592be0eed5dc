// Named text resources compiled into a library: a source file registers a text under a name with
// ENGINE_TEXT_RESOURCE next to the text itself, and callers look it up by name at run time.
// Registration runs during static initialisation of the library that holds it; lookups return a
// copy, so a caller never holds a reference into the registry. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Engine {

class TextResource {
public:
    // Stores text under name; a later registration of the same name replaces the earlier one.
    // Returns true, so that it can initialise a namespace-scope constant.
    static bool Register(std::string_view name, std::string_view text);
    // Removes the text registered under name; false when there was none.
    static bool Unregister(std::string_view name);
    // The text registered under name (names compare exactly), or nullopt when none is.
    static std::optional<std::string> Load(std::string_view name);
};

}  // namespace Engine

#define ENGINE_TEXT_RESOURCE_CONCAT_INNER(a, b) a##b
#define ENGINE_TEXT_RESOURCE_CONCAT(a, b) ENGINE_TEXT_RESOURCE_CONCAT_INNER(a, b)

// At namespace scope in a .cpp: ENGINE_TEXT_RESOURCE("ChannelCatalog", R"json({...})json");
#define ENGINE_TEXT_RESOURCE(name, text)                                                         \
    static const bool ENGINE_TEXT_RESOURCE_CONCAT(engineTextResourceRegistered, __LINE__) = \
        ::Engine::TextResource::Register((name), (text))
