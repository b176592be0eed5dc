// Holds a packed type-hash table (the networking layer's text table of its networked types) from
// the moment the content updater fetches it until the entry into the game hands it to the
// networking layer, which is found by name at run time. The text is kept exactly as given: never
// parsed, trimmed or checked here. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Velmo::AOT {

class PackedHashOverride {
public:
    // Assembly-qualified name of the networking layer's manager type, and its receiving method.
    static constexpr std::string_view NetworkManagerTypeName = "Engine.NetworkManager, Engine.Networking";
    static constexpr std::string_view UsePackedHashTableMethod = "UsePackedHashTable";

    // The table text; null at process start and after Clear.
    static const std::optional<std::string>& Text();
    // Text = text, unchanged (null and "" accepted).
    static void Set(std::optional<std::string> text);
    static void Clear();

    // Hands a non-empty Text to the networking layer's UsePackedHashTable; without text, nothing.
    // When the layer's type or method is missing, logs a warning and the layer keeps its built-in
    // table. An error the layer's method raises passes to the caller. Text stays set afterwards.
    static void ApplyToNetwork();
};

}  // namespace Velmo::AOT
