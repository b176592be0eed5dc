// Engine::NetworkManager: the networking layer's manager, as far as the shell meets it. The layer
// carries a built-in packed type-hash table (the text table of its networked types); a table that
// arrives with remote content replaces it through UsePackedHashTable, which the shell finds by name
// through reflection ("Engine.NetworkManager, Engine.Networking"). Main thread only.
#pragma once

#include <optional>
#include <string>

namespace Engine {

class NetworkManager {
public:
    NetworkManager() = delete;

    // Makes the layer use this table instead of its built-in one; the text is kept as given.
    static void UsePackedHashTable(const std::string& table);
    // The table handed over last; empty until the first hand-over (the built-in table is in use).
    static const std::optional<std::string>& PackedHashTableOverride();
    // How many tables have been handed over in this process.
    static int PackedHashTableHandOvers();
};

}  // namespace Engine
