// Describing a class's fields and properties to the reflection registry, for readers that find
// members by attribute (such as the analytics snapshots). The class lists its members in a public
// static function, which has access to its private ones, and its registration names WithMembers():
//
//   struct Player {
//       static void DescribeMembers(Engine::MemberList<Player>& m) {
//           m.Field("_hp", &Player::_hp, Engine::Private(), Engine::WithAttribute<Mark>("hp"))
//            .Property("Level", &Player::Level, Engine::WithAttribute<Mark>("level"));
//       }
//     private:
//       int _hp = 0;
//   };
//   ENGINE_TYPE(GameAssembly, Game::Player, Engine::WithMembers());
//
// List members in declaration order: readers keep it. A field is a pointer to a data member
// (static or not); a property is a getter: a member function (static or not; arguments make it
// indexed) or nothing at all for a property without getter (WriteOnlyProperty).
#pragma once

#include "Engine/Code/BoxedEnum.h"
#include "Engine/Code/MemberInfo.h"
#include "Engine/Code/TypeRegistrar.h"

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Engine {

// Member access (public is the default).
struct Private {};
struct Protected {};
// The property overrides a base class's property of the same name (a virtual getter).
struct Override {};

namespace Internal {

template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};

template <class V>
std::any Box(const V& value) {
    if constexpr (IsOptional<V>::value) {
        return value ? Box(*value) : std::any();
    } else if constexpr (std::is_pointer_v<V>) {
        return value ? std::any(value) : std::any();
    } else if constexpr (std::is_enum_v<V>) {
        using U = std::underlying_type_t<V>;
        const U raw = static_cast<U>(value);
        BoxedEnum boxed{typeid(V)};
        if constexpr (std::is_unsigned_v<U>) {
            boxed.fitsInt64 = static_cast<unsigned long long>(raw) <= static_cast<unsigned long long>(INT64_MAX);
        }
        boxed.value = static_cast<std::int64_t>(raw);
        return boxed;
    } else if constexpr (std::is_copy_constructible_v<V>) {
        return std::any(value);
    } else {
        return std::any(std::cref(value));
    }
}

}  // namespace Internal

template <class T>
class MemberList {
public:
    // An instance field.
    template <class M, class... Mods>
    MemberList& Field(std::string name, M T::*field, Mods... mods) {
        static_assert(!std::is_function_v<M>, "Field takes a data member; use Property for a getter");
        MemberInfo::Definition def = Begin(std::move(name), MemberKind::Field, mods...);
        def.read = [field](const void* object) -> std::any {
            return Internal::Box(static_cast<const T*>(object)->*field);
        };
        return Add(std::move(def));
    }
    // A static field.
    template <class M, class... Mods>
        requires(!std::is_function_v<M>)
    MemberList& Field(std::string name, M* field, Mods... mods) {
        MemberInfo::Definition def = Begin(std::move(name), MemberKind::Field, mods...);
        def.isStatic = true;
        def.read = [field](const void*) -> std::any { return Internal::Box(*field); };
        return Add(std::move(def));
    }
    // A property read through getter.
    template <class G, class... Mods>
    MemberList& Property(std::string name, G getter, Mods... mods) {
        MemberInfo::Definition def = Begin(std::move(name), MemberKind::Property, mods...);
        if constexpr (std::is_member_function_pointer_v<G>) {
            if constexpr (std::is_invocable_v<G, T&>) {
                def.read = [getter](const void* object) -> std::any {
                    return Internal::Box(std::invoke(getter, *const_cast<T*>(static_cast<const T*>(object))));
                };
            } else {
                def.isIndexed = true;
            }
        } else {
            static_assert(std::is_pointer_v<G> && std::is_function_v<std::remove_pointer_t<G>>,
                          "Property takes a getter function");
            def.isStatic = true;
            if constexpr (std::is_invocable_v<G>)
                def.read = [getter](const void*) -> std::any { return Internal::Box(getter()); };
            else
                def.isIndexed = true;
        }
        return Add(std::move(def));
    }
    // A property with a setter only: listed, never readable.
    template <class... Mods>
    MemberList& WriteOnlyProperty(std::string name, Mods... mods) {
        return Add(Begin(std::move(name), MemberKind::Property, mods...));
    }

    std::vector<MemberInfo> Take() { return std::move(_members); }

private:
    template <class... Mods>
    static MemberInfo::Definition Begin(std::string name, MemberKind kind, Mods... mods) {
        static_assert(Internal::AttributesWithinLimits<std::decay_t<Mods>...>,
                      "an attribute that allows one instance is declared twice");
        MemberInfo::Definition def;
        def.name = std::move(name);
        def.kind = kind;
        (Apply(def, mods), ...);
        return def;
    }
    static void Apply(MemberInfo::Definition& def, Private) { def.access = MemberAccess::Private; }
    static void Apply(MemberInfo::Definition& def, Protected) { def.access = MemberAccess::Protected; }
    static void Apply(MemberInfo::Definition& def, Override) { def.isOverride = true; }
    template <class A>
    static void Apply(MemberInfo::Definition& def, AttributeDeclaration<A> declaration) {
        def.attributes.push_back(MemberInfo::AttributeRecord{typeid(A), std::move(declaration.create)});
    }
    MemberList& Add(MemberInfo::Definition def) {
        _members.emplace_back(std::move(def));
        return *this;
    }

    std::vector<MemberInfo> _members;
};

}  // namespace Engine
