// Base of every declaration record that a type carries in the reflection registry.
// A type's attributes are built afresh each time they are read (Type::GetCustomAttributes), so an
// attribute whose construction rejects its arguments fails when it is read, not at registration.
// An attribute class may declare `static constexpr bool AllowMultiple = false;` to be allowed at
// most once per type (checked when the type is registered, at compile time).
#pragma once

namespace Engine {

class Attribute {
public:
    virtual ~Attribute() = default;

protected:
    Attribute() = default;
    Attribute(const Attribute&) = default;
    Attribute& operator=(const Attribute&) = default;
};

}  // namespace Engine
