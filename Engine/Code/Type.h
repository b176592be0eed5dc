// Engine::Type: the reflection record of one registered class (see TypeRegistrar.h for how a class
// is registered and Reflection.h for finding records).
// Records are created at registration and live for the whole process; pointers to them stay valid.
// Reading attributes builds new attribute objects each time and may throw whatever their
// constructors throw. Main thread only, like registration at run time.
#pragma once

#include "Engine/Code/Attribute.h"
#include "Engine/Code/MethodInfo.h"
#include "Engine/Code/MemberInfo.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace Engine {

class Assembly;

class Type {
public:
    using Factory = std::shared_ptr<void> (*)();
    // Converts a pointer to an object of this type (as void*) into a pointer to a base or interface.
    using Upcast = void* (*)(void*);
    using AttributeFactory = std::function<std::unique_ptr<Attribute>()>;

    struct Relation {
        std::type_index type;
        Upcast cast;
    };
    struct AttributeRecord {
        std::type_index type;
        AttributeFactory create;
    };

    // Everything a registration knows about a class; filled by TypeRegistrar.
    struct Definition {
        explicit Definition(std::type_index typeId) : id(typeId) {}
        std::type_index id;
        std::string fullName;  // dotted: "Ns.Outer.Inner"
        bool isPublic = true;
        bool isAbstract = false;
        bool isInterface = false;
        std::optional<std::type_index> declaringType;
        std::optional<Relation> base;
        std::vector<Relation> interfaces;
        std::vector<AttributeRecord> attributes;
        Factory factory = nullptr;
        // The class whose public Tick(float) name lookup finds on this type, if any.
        std::optional<std::type_index> tickDeclarer;
        // Fields and properties the class describes (MemberList.h), in declaration order.
        std::vector<MemberInfo> members;
        // Public static methods, in registration order (overloads share a name).
        std::vector<MethodInfo> staticMethods;
    };

    Type(Definition definition, const Assembly& assembly);
    Type(const Type&) = delete;
    Type& operator=(const Type&) = delete;

    const std::string& Name() const noexcept { return _name; }
    const std::string& FullName() const noexcept { return _def.fullName; }
    const Assembly& GetAssembly() const noexcept { return *_assembly; }
    std::type_index TypeId() const noexcept { return _def.id; }

    // Own access: public, or nested public.
    bool IsPublic() const noexcept { return _def.isPublic; }
    bool IsNested() const noexcept { return _def.declaringType.has_value(); }
    // Public and, for a nested type, every enclosing type visible: what an assembly exports.
    bool IsVisible() const;
    bool IsAbstract() const noexcept { return _def.isAbstract; }
    bool IsInterface() const noexcept { return _def.isInterface; }

    // The enclosing type of a nested type, null otherwise. Throws TypeLoadException when the
    // enclosing class was named but never registered.
    const Type* DeclaringType() const;
    // The direct base class, null at the root. Throws TypeLoadException when the named base class
    // was never registered.
    const Type* BaseType() const;
    // Base classes from the nearest one up to the root.
    std::vector<const Type*> BaseChain() const;
    bool IsSubclassOf(const Type& other) const;
    // This type itself, a base class, or an interface implemented here or by a base.
    bool IsAssignableTo(const Type& target) const;
    bool IsAssignableTo(std::type_index target) const;

    // The attributes declared on this class itself (never those of its bases), in declaration order,
    // freshly constructed. GetCustomAttributes<A> builds only those of exactly class A.
    std::vector<std::unique_ptr<Attribute>> GetCustomAttributes() const;
    template <class A>
    std::vector<std::unique_ptr<A>> GetCustomAttributes() const {
        std::vector<std::unique_ptr<A>> out;
        for (const auto& record : _def.attributes)
            if (record.type == typeid(A)) out.push_back(Downcast<A>(record.create()));
        return out;
    }
    // The first attribute of exactly class A, or null.
    template <class A>
    std::unique_ptr<A> GetCustomAttribute() const {
        for (const auto& record : _def.attributes)
            if (record.type == typeid(A)) return Downcast<A>(record.create());
        return nullptr;
    }
    template <class A>
    bool IsDefined() const noexcept {
        for (const auto& record : _def.attributes)
            if (record.type == typeid(A)) return true;
        return false;
    }

    // Whether the class has a public parameterless constructor (and is not abstract).
    bool HasDefaultConstructor() const noexcept { return _def.factory != nullptr; }
    // A new instance; throws MissingMethodException without a public parameterless constructor.
    std::shared_ptr<void> CreateInstance() const;
    // A new instance seen as B (a registered base or interface, or the class itself); null when the
    // object cannot be seen as B.
    template <class B>
    std::shared_ptr<B> CreateInstanceAs() const {
        std::shared_ptr<void> object = CreateInstance();
        if (!object) return nullptr;
        void* raw = CastTo(object.get(), typeid(B));
        if (!raw) return nullptr;
        return std::shared_ptr<B>(std::move(object), static_cast<B*>(raw));
    }
    // Converts a pointer to an object of exactly this type into a pointer to target, or null.
    void* CastTo(void* object, std::type_index target) const;
    // The conversion to the direct base class, null at the root; lets readers that walk the base
    // chain often compose the steps once.
    Upcast BaseUpcast() const noexcept { return _def.base ? _def.base->cast : nullptr; }

    // The fields and properties this class itself describes (never those of its bases), in
    // declaration order; empty for a class registered without WithMembers().
    const std::vector<MemberInfo>& GetMembers() const noexcept { return _def.members; }

    // Whether name lookup finds a public instance Tick(float) on this type (own or inherited).
    bool HasPublicTick() const noexcept { return _def.tickDeclarer.has_value(); }
    // The class that declares that Tick, when it has one.
    std::optional<std::type_index> TickDeclaringType() const noexcept { return _def.tickDeclarer; }
    bool DeclaresOwnTick() const noexcept { return _def.tickDeclarer == _def.id; }

    // The registered public static methods, in registration order.
    std::vector<const MethodInfo*> GetMethods() const;
    // The public static method of that exact name, null when there is none. Throws
    // AmbiguousMatchException when several (overloads) have the name.
    const MethodInfo* GetMethod(std::string_view name) const;

private:
    template <class A>
    static std::unique_ptr<A> Downcast(std::unique_ptr<Attribute> attribute) {
        return std::unique_ptr<A>(dynamic_cast<A*>(attribute.release()));
    }
    const Type* Resolve(std::type_index id) const;

    Definition _def;
    std::string _name;
    const Assembly* _assembly;
};

}  // namespace Engine
