// Registration of the shell's classes in the reflection registry: one line beside the class.
//
//   ENGINE_ASSEMBLY(MyAssembly, "Velmo.Sample", "RuRoviVevuzivad.Subsystem");   // name, references
//   ENGINE_TYPE(MyAssembly, Sample::Widget, Engine::Base<Sample::Gadget>(),
//               Engine::WithAttribute<SampleAttribute>(42), ENGINE_STATIC_METHOD(Sample::Widget, Create));
//
// Write the class qualified from the global namespace: its dotted form is the full name and its last
// part the simple name. Abstractness, the public parameterless constructor and the public Tick(float)
// are read from the class at compile time; the base class, interfaces, nesting, non-public access,
// attributes, public static methods and described members (WithMembers, see MemberList.h) are
// named by the modifiers below. ENGINE_TYPE belongs in a .cpp file.
#pragma once

#include "Engine/Code/Reflection.h"

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace Engine {

// The direct base class (at most one).
template <class B>
struct Base {};
// Interfaces (abstract classes used as interfaces) implemented directly.
template <class... I>
struct Implements {};
// The class this one is nested in.
template <class O>
struct NestedIn {};
// Not visible outside its assembly.
struct NonPublic {};
// Abstract although it has no pure virtual function (for example, only protected constructors).
struct Abstract {};
// Marks an interface.
struct Interface {};
// The class describes its fields and properties in `static void DescribeMembers(MemberList<T>&)`
// (include Engine/Code/MemberList.h).
struct WithMembers {};

template <class T>
class MemberList;

// A public static method of the class, found by name through Type::GetMethod. Overloads are each
// registered with a cast to their signature:
//   Engine::StaticMethod<static_cast<void (*)(int)>(&Sample::Widget::Reset)>("Reset")
// ENGINE_STATIC_METHOD(Class, Name) is the short form for a method without overloads.
template <auto Function>
struct StaticMethod {
    explicit StaticMethod(std::string_view methodName) : name(methodName) {}
    std::string name;
};

// An attribute declared on the class, built from these arguments whenever it is read.
template <class A>
struct AttributeDeclaration {
    Type::AttributeFactory create;
};
template <class A, class... Args>
AttributeDeclaration<A> WithAttribute(Args... args) {
    static_assert(std::is_base_of_v<Attribute, A>, "an attribute derives from Engine::Attribute");
    return {[args...]() -> std::unique_ptr<Attribute> { return std::make_unique<A>(args...); }};
}

namespace Internal {

template <auto Function, class Signature = decltype(Function)>
struct StaticCall;
template <auto Function, class R, class... Args>
struct StaticCall<Function, R (*)(Args...)> {
    static std::vector<std::type_index> Parameters() { return {std::type_index(typeid(std::decay_t<Args>))...}; }
    static std::any Invoke(std::vector<std::any>& args) {
        return Call(args, std::index_sequence_for<Args...>{});
    }
    template <std::size_t... I>
    static std::any Call(std::vector<std::any>& args, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            Function(std::any_cast<std::decay_t<Args>&>(args[I])...);
            return {};
        } else {
            return std::any(Function(std::any_cast<std::decay_t<Args>&>(args[I])...));
        }
    }
};
template <auto Function, class R, class... Args>
struct StaticCall<Function, R (*)(Args...) noexcept> : StaticCall<Function, R (*)(Args...)> {};

template <class M>
struct TickSignature : std::false_type {};
template <class C, class R>
struct TickSignature<R (C::*)(float)> : std::true_type { using Class = C; };
template <class C, class R>
struct TickSignature<R (C::*)(float) noexcept> : std::true_type { using Class = C; };
template <class C, class R>
struct TickSignature<R (C::*)(float) const> : std::true_type { using Class = C; };
template <class C, class R>
struct TickSignature<R (C::*)(float) const noexcept> : std::true_type { using Class = C; };

template <class T>
concept UnambiguousTick = requires { &T::Tick; };
template <class T>
concept OverloadedFloatTick = requires { static_cast<void (T::*)(float)>(&T::Tick); };

// The class declaring the public Tick(float) that name lookup finds on T. An overload set found in
// T counts as T's own.
template <class T>
std::optional<std::type_index> TickDeclarer() {
    if constexpr (UnambiguousTick<T>) {
        using Signature = TickSignature<decltype(&T::Tick)>;
        if constexpr (Signature::value)
            return std::type_index(typeid(typename Signature::Class));
        else
            return std::nullopt;
    } else if constexpr (OverloadedFloatTick<T>) {
        return std::type_index(typeid(T));
    } else {
        return std::nullopt;
    }
}

template <class M>
struct OnceOnly : std::false_type {};
template <class A>
    requires requires { A::AllowMultiple; }
struct OnceOnly<AttributeDeclaration<A>> : std::bool_constant<!A::AllowMultiple> {};

template <class M, class... Mods>
constexpr int CountOf = (0 + ... + (std::is_same_v<M, Mods> ? 1 : 0));

template <class... Mods>
constexpr bool AttributesWithinLimits = ((!OnceOnly<Mods>::value || CountOf<Mods, Mods...> <= 1) && ...);

}  // namespace Internal

template <class T>
class TypeRegistrar {
public:
    template <class... Mods>
    TypeRegistrar(Assembly& assembly, std::string_view writtenName, Mods... mods) {
        static_assert(Internal::AttributesWithinLimits<std::decay_t<Mods>...>,
                      "an attribute that allows one instance is declared twice");
        Type::Definition def{std::type_index(typeid(T))};
        def.fullName = std::string(writtenName);
        def.isAbstract = std::is_abstract_v<T>;
        if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
            def.factory = []() -> std::shared_ptr<void> { return std::make_shared<T>(); };
        def.tickDeclarer = Internal::TickDeclarer<T>();
        (Apply(def, mods), ...);
        _type = &Reflection::AddType(assembly, std::move(def));
    }
    const Type& Get() const noexcept { return *_type; }

private:
    template <class B>
    static void Apply(Type::Definition& def, Base<B>) {
        static_assert(std::is_base_of_v<B, T> && !std::is_same_v<B, T>, "Base<B> names a base class of T");
        def.base = Type::Relation{typeid(B), [](void* p) -> void* { return static_cast<B*>(static_cast<T*>(p)); }};
    }
    template <class... I>
    static void Apply(Type::Definition& def, Implements<I...>) {
        static_assert((std::is_base_of_v<I, T> && ...), "Implements<I> names a base of T");
        (def.interfaces.push_back(
             Type::Relation{typeid(I), [](void* p) -> void* { return static_cast<I*>(static_cast<T*>(p)); }}),
         ...);
    }
    template <class O>
    static void Apply(Type::Definition& def, NestedIn<O>) {
        def.declaringType = std::type_index(typeid(O));
    }
    static void Apply(Type::Definition& def, NonPublic) { def.isPublic = false; }
    static void Apply(Type::Definition& def, Abstract) { def.isAbstract = true; }
    static void Apply(Type::Definition& def, Interface) {
        def.isInterface = true;
        def.isAbstract = true;
        def.factory = nullptr;
    }
    static void Apply(Type::Definition& def, WithMembers) {
        MemberList<T> members;
        T::DescribeMembers(members);
        def.members = members.Take();
    }
    template <auto Function>
    static void Apply(Type::Definition& def, StaticMethod<Function> method) {
        using Call = Internal::StaticCall<Function>;
        def.staticMethods.emplace_back(std::move(method.name), Call::Parameters(), &Call::Invoke);
    }
    template <class A>
    static void Apply(Type::Definition& def, AttributeDeclaration<A> declaration) {
        def.attributes.push_back(Type::AttributeRecord{typeid(A), std::move(declaration.create)});
    }

    const Type* _type;
};

}  // namespace Engine

#define ENGINE_CODE_CONCAT_INNER(a, b) a##b
#define ENGINE_CODE_CONCAT(a, b) ENGINE_CODE_CONCAT_INNER(a, b)

// Declares an assembly tag: Tag::Get() is the assembly of that simple name with those references.
#define ENGINE_ASSEMBLY(Tag, Name, ...)                                                     \
    struct Tag {                                                                            \
        static ::Engine::Assembly& Get() {                                                  \
            static ::Engine::Assembly& assembly =                                           \
                ::Engine::Reflection::DefineAssembly(Name, std::vector<std::string>{__VA_ARGS__}); \
            return assembly;                                                                \
        }                                                                                   \
    }

// The public static method Class::Name, as an ENGINE_TYPE modifier.
#define ENGINE_STATIC_METHOD(Class, Name) ::Engine::StaticMethod<&Class::Name>(#Name)

// Registers Class in the assembly of AssemblyTag when the program (or module) starts.
#define ENGINE_TYPE(AssemblyTag, Class, ...)                                                            \
    namespace {                                                                                         \
    const ::Engine::TypeRegistrar<Class> ENGINE_CODE_CONCAT(engineTypeRegistrar, __COUNTER__)(          \
        AssemblyTag::Get(), #Class __VA_OPT__(, ) __VA_ARGS__);                                         \
    }
