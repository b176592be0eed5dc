// SupersedesAttribute: names a subsystem type that the declaring class replaces. Any number per
// class, not inherited. The constructor rejects a missing type (ArgumentNullException) and a type
// that does not implement ISubsystem (ArgumentException); since attributes are built when they are
// read, an invalid declaration fails when discovery reads it.
#pragma once

#include "Engine/Code/Attribute.h"
#include "Engine/Code/Type.h"

namespace RuRoviVevuzivad::Subsystem {

class SupersedesAttribute final : public Engine::Attribute {
public:
    static constexpr bool AllowMultiple = true;

    explicit SupersedesAttribute(const Engine::Type* supersededType);
    const Engine::Type* SupersededType() const noexcept { return _supersededType; }

private:
    const Engine::Type* _supersededType;
};

}  // namespace RuRoviVevuzivad::Subsystem
