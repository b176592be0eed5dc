// How long a subsystem instance lives; decides when the manager creates and shuts it down.
#pragma once

#include <cstdint>

namespace RuRoviVevuzivad::Subsystem {

enum class SubsystemLifetime : std::int32_t {
    Editor = 0,        // editor-side tools only; never created at run time
    Engine = 1,        // one per process, survives repeated start-up runs
    GameInstance = 2,  // one per start-up run
    World = 3,         // one per loaded scene
};

}  // namespace RuRoviVevuzivad::Subsystem
