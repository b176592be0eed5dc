/*
 * Answers questions about one class from its stored definition. Bases, interfaces and enclosing
 * classes are kept as type ids and looked up in the registry when asked for, so a class may be
 * registered before the classes it names. Walks along bases or enclosing types throw when they
 * reach an unregistered one, whereas interface lookups and CastTo carry on without a record.
 */
#include "Engine/Code/Type.h"

#include "Engine/Code/AmbiguousMatchException.h"
#include "Engine/Code/MissingMethodException.h"
#include "Engine/Code/Reflection.h"
#include "Engine/Util/Exception.h"

namespace Engine {

namespace {

// Turns "::Ns::Outer::Inner" into "Ns.Outer.Inner": a leading "::" adds no dot, spaces are dropped
// and a single colon is kept.
std::string DottedName(std::string written) {
    std::string out;
    out.reserve(written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == ':' && i + 1 < written.size() && written[i + 1] == ':') {
            if (!out.empty()) out += '.';
            ++i;
        } else if (written[i] != ' ') {
            out += written[i];
        }
    }
    return out;
}

}  // namespace

Type::Type(Definition definition, const Assembly& assembly)
    : _def(std::move(definition)), _assembly(&assembly) {
    // Must come before the search for the last dot, which splits off the simple name:
    // "Ns.Outer.Inner" gives "Inner", and a name without a dot is used whole.
    _def.fullName = DottedName(_def.fullName);
    const auto dot = _def.fullName.rfind('.');
    _name = dot == std::string::npos ? _def.fullName : _def.fullName.substr(dot + 1);
}

const Type* Type::Resolve(std::type_index id) const {
    if (const Type* type = Reflection::FindType(id)) return type;
    throw TypeLoadException("Could not load type '" + Reflection::DisplayName(id) + "' referenced by '" +
                            _def.fullName + "' from assembly '" + _assembly->Name() + "'.");
}

// A public type nested in a non-public one is not visible. The walk stops at the first non-public
// type, so enclosing types beyond it are not resolved.
bool Type::IsVisible() const {
    for (const Type* type = this; type; type = type->DeclaringType())
        if (!type->IsPublic()) return false;
    return true;
}

const Type* Type::DeclaringType() const {
    return _def.declaringType ? Resolve(*_def.declaringType) : nullptr;
}

const Type* Type::BaseType() const { return _def.base ? Resolve(_def.base->type) : nullptr; }

std::vector<const Type*> Type::BaseChain() const {
    std::vector<const Type*> chain;
    for (const Type* base = BaseType(); base; base = base->BaseType()) chain.push_back(base);
    return chain;
}

bool Type::IsSubclassOf(const Type& other) const {
    for (const Type* base = BaseType(); base; base = base->BaseType())
        if (base == &other) return true;
    return false;
}

bool Type::IsAssignableTo(const Type& target) const { return IsAssignableTo(target.TypeId()); }

// Tries the type itself, then each interface with what that interface extends, then the base. An
// interface without a record still matches by its own id, but reaching an unregistered base throws
// TypeLoadException.
bool Type::IsAssignableTo(std::type_index target) const {
    if (_def.id == target) return true;
    for (const Relation& iface : _def.interfaces) {
        if (iface.type == target) return true;
        if (const Type* record = Reflection::FindType(iface.type); record && record->IsAssignableTo(target))
            return true;
    }
    const Type* base = BaseType();
    return base && base->IsAssignableTo(target);
}

std::vector<std::unique_ptr<Attribute>> Type::GetCustomAttributes() const {
    std::vector<std::unique_ptr<Attribute>> out;
    out.reserve(_def.attributes.size());
    for (const auto& record : _def.attributes) out.push_back(record.create());
    return out;
}

std::shared_ptr<void> Type::CreateInstance() const {
    if (!_def.factory)
        throw MissingMethodException("No parameterless constructor defined for type '" + _def.fullName + "'.");
    return _def.factory();
}

// Each cast expects a pointer to exactly the type that owns it, and base subobjects can lie at
// different addresses. The path is therefore walked one relation at a time, passing on the
// adjusted pointer: Widget to Gadget, then Gadget to Root.
void* Type::CastTo(void* object, std::type_index target) const {
    if (!object) return nullptr;
    if (_def.id == target) return object;
    for (const Relation& iface : _def.interfaces) {
        void* seen = iface.cast(object);
        if (iface.type == target) return seen;
        // Here the record belongs to the interface, so it must be given the interface pointer and
        // not the original object.
        if (const Type* record = Reflection::FindType(iface.type))
            if (void* found = record->CastTo(seen, target)) return found;
    }
    if (_def.base) {
        if (const Type* record = Reflection::FindType(_def.base->type))
            return record->CastTo(_def.base->cast(object), target);
        // Without a record the base can still be the target itself, but nothing above it can be
        // reached.
        if (_def.base->type == target) return _def.base->cast(object);
    }
    return nullptr;
}

std::vector<const MethodInfo*> Type::GetMethods() const {
    std::vector<const MethodInfo*> out;
    out.reserve(_def.staticMethods.size());
    // The pointers refer into the stored definition, which is not changed after construction.
    for (const MethodInfo& method : _def.staticMethods) out.push_back(&method);
    return out;
}

const MethodInfo* Type::GetMethod(std::string_view name) const {
    const MethodInfo* found = nullptr;
    for (const MethodInfo& method : _def.staticMethods) {
        if (method.Name() != name) continue;
        // The scan goes on after the first match so that a second overload of the name is noticed
        // and not silently passed over.
        if (found)
            throw AmbiguousMatchException("Ambiguous match found for '" + _def.fullName + "." + std::string(name) +
                                          "'.");
        found = &method;
    }
    return found;
}

}  // namespace Engine
