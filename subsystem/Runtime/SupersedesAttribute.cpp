/*
 * Keeps the superseded type given to the attribute and checks it in the constructor body, so an
 * instance that exists holds a non-null type assignable to ISubsystem.
 */
#include "subsystem/Runtime/SupersedesAttribute.h"

#include "Engine/Util/Exception.h"
#include "subsystem/Runtime/ISubsystem.h"

namespace RuRoviVevuzivad::Subsystem {

SupersedesAttribute::SupersedesAttribute(const Engine::Type* supersededType) : _supersededType(supersededType) {
    if (!supersededType) throw Engine::ArgumentNullException("supersededType");
    // The null check has to run first, because this test dereferences the pointer.
    if (!supersededType->IsAssignableTo(typeid(ISubsystem)))
        throw Engine::ArgumentException("Type " + supersededType->Name() + " must implement ISubsystem",
                                        "supersededType");
}

}  // namespace RuRoviVevuzivad::Subsystem
