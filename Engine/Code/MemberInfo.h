// Engine::MemberInfo: the reflection record of one field or property that a registered class
// describes (MemberList.h tells how), with its access, its attributes and a reader.
// Records are built at registration and live with their Type for the whole process. Values are
// handed out boxed in std::any by exact type: an empty std::optional or a null pointer is an absent
// value (an empty any), an enumeration comes as BoxedEnum, a type that cannot be copied as a
// std::reference_wrapper to it. Main thread only.
#pragma once

#include "Engine/Code/Attribute.h"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace Engine {

enum class MemberKind { Field, Property };
// Private members of a base class are not among what a subclass inherits.
enum class MemberAccess { Public, Protected, Private };

class MemberInfo {
public:
    // Takes a pointer to an object of exactly the declaring class (null for a static member).
    using Reader = std::function<std::any(const void* object)>;
    using AttributeFactory = std::function<std::unique_ptr<Attribute>()>;
    struct AttributeRecord {
        std::type_index type;
        AttributeFactory create;
    };

    struct Definition {
        std::string name;
        MemberKind kind = MemberKind::Field;
        MemberAccess access = MemberAccess::Public;
        bool isStatic = false;
        // Properties: index arguments, and whether this one overrides a base class's property of the same name.
        bool isIndexed = false;
        bool isOverride = false;
        std::vector<AttributeRecord> attributes;
        // Empty for a property without getter and for an indexed one.
        Reader read;
    };

    explicit MemberInfo(Definition definition) : _def(std::move(definition)) {}

    const std::string& Name() const noexcept { return _def.name; }
    MemberKind Kind() const noexcept { return _def.kind; }
    MemberAccess Access() const noexcept { return _def.access; }
    bool IsStatic() const noexcept { return _def.isStatic; }
    bool IsIndexed() const noexcept { return _def.isIndexed; }
    bool IsOverride() const noexcept { return _def.isOverride; }
    // Whether GetValue works: a field, or a property with a getter and no index arguments.
    bool CanRead() const noexcept { return static_cast<bool>(_def.read); }

    // The member's current value, boxed as described above. Throws InvalidOperationException when
    // the member cannot be read, and whatever the getter throws.
    std::any GetValue(const void* object) const;

    // The attributes declared on this member itself, freshly built; see Type for the same calls.
    template <class A>
    std::unique_ptr<A> GetCustomAttribute() const {
        for (const auto& record : _def.attributes)
            if (record.type == typeid(A)) return std::unique_ptr<A>(dynamic_cast<A*>(record.create().release()));
        return nullptr;
    }
    template <class A>
    bool IsDefined() const noexcept {
        for (const auto& record : _def.attributes)
            if (record.type == typeid(A)) return true;
        return false;
    }

private:
    Definition _def;
};

}  // namespace Engine
