/*
 * Keeps the table handed over last and a running count in one function-local state, and registers
 * the setter so that reflection can find it by name.
 */
#include "Engine/Code/NetworkManager.h"

#include "Engine/Code/TypeRegistrar.h"

namespace {
ENGINE_ASSEMBLY(NetworkingAssembly, "Engine.Networking");
}  // namespace

namespace Engine {

namespace {

struct NetworkState {
    std::optional<std::string> table;
    int handOvers = 0;
};

NetworkState& State() {
    static NetworkState state;
    return state;
}

}  // namespace

void NetworkManager::UsePackedHashTable(const std::string& table) {
    State().table = table;
    // Counts calls, not distinct tables: handing over the same text twice adds 2.
    ++State().handOvers;
}

const std::optional<std::string>& NetworkManager::PackedHashTableOverride() { return State().table; }

int NetworkManager::PackedHashTableHandOvers() { return State().handOvers; }

}  // namespace Engine

ENGINE_TYPE(NetworkingAssembly, Engine::NetworkManager,
            ENGINE_STATIC_METHOD(Engine::NetworkManager, UsePackedHashTable))
