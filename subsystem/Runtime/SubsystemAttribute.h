// SubsystemAttribute: declares a class as a subsystem with a priority. At most one per class and
// not inherited: a subclass is a subsystem only when it carries its own.
// Lower priorities are created earlier (and engine/game-instance ones shut down later); among
// subclasses competing to replace one parent, the highest priority wins.
#pragma once

#include "Engine/Code/Attribute.h"

#include <cstdint>

namespace RuRoviVevuzivad::Subsystem {

class SubsystemAttribute final : public Engine::Attribute {
public:
    static constexpr bool AllowMultiple = false;

    explicit SubsystemAttribute(std::int32_t priority) : _priority(priority) {}
    std::int32_t Priority() const noexcept { return _priority; }

private:
    std::int32_t _priority;
};

}  // namespace RuRoviVevuzivad::Subsystem
