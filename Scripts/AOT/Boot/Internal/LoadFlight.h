// The under-way mark of a single-flight load routine (configuration and channel loaders): while a
// load runs, later routines wait for it instead of loading themselves.
#pragma once

#include <cstdint>

namespace Velmo::AOT::Internal {

struct LoadFlight {
    bool loading = false;
    // Lets a routine whose mark a reset dropped leave alone the mark of a load started after it.
    std::uint64_t generation = 0;
};

// Held in a load routine's frame: marks the load under way and clears the mark when the routine
// ends by any path, being stopped included.
class LoadingMark {
public:
    explicit LoadingMark(LoadFlight& flight) : _flight(flight), _generation(++flight.generation) {
        _flight.loading = true;
    }
    ~LoadingMark() {
        if (_flight.generation == _generation) _flight.loading = false;
    }
    LoadingMark(const LoadingMark&) = delete;
    LoadingMark& operator=(const LoadingMark&) = delete;

private:
    LoadFlight& _flight;
    std::uint64_t _generation;
};

}  // namespace Velmo::AOT::Internal
