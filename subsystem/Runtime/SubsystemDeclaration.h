// Declaring a subsystem: one line in the .cpp beside the class.
//
//   class MapStreaming : public WorldSubsystem { public: void Initialize() override; ... };
//   SUBSYSTEM_DECLARE(GameAssembly, Game::MapStreaming, WorldSubsystem, 20);
//   SUBSYSTEM_DECLARE(GameAssembly, Game::FastMapStreaming, Game::MapStreaming, 30,
//                     Supersedes<Game::LegacyStreaming>());
//
// The arguments are the assembly tag (ENGINE_ASSEMBLY; it must reference "RuRoviVevuzivad.Subsystem"
// to be scanned), the class qualified from the global namespace, its direct base class, its
// priority, and optional modifiers: Supersedes<T>() and the reflection modifiers of
// Engine/Code/TypeRegistrar.h (Engine::NestedIn<Outer>(), Engine::NonPublic(), ...). Classes of
// the hierarchy that are not subsystems themselves (abstract bases, undeclared subclasses) are
// registered with ENGINE_TYPE and Engine::Base<...>().
//
// Two mistakes would otherwise fail silently, so the declaration refuses to compile: a Tick(float)
// override that is not public (the class would never be ticked), and a base class named above a
// subsystem declared earlier in the same file that the class derives from (supersede would stop
// working). Discovery warns about the second when the ancestor is declared elsewhere.
#pragma once

#include "Engine/Code/TypeRegistrar.h"
#include "Engine/Util/Exception.h"
#include "subsystem/Runtime/Internal/DeclaredClasses.h"
#include "subsystem/Runtime/SubsystemAttribute.h"
#include "subsystem/Runtime/SupersedesAttribute.h"

#include <cstdint>
#include <memory>
#include <type_traits>

namespace RuRoviVevuzivad::Subsystem {

// Declares that the class replaces subsystem type T. T is resolved when the declaration is read;
// a class that was never registered cannot be loaded (TypeLoadException).
template <class T>
Engine::AttributeDeclaration<SupersedesAttribute> Supersedes() {
    return {[]() -> std::unique_ptr<Engine::Attribute> {
        const Engine::Type* type = Engine::Reflection::TypeOf<T>();
        if (!type)
            throw Engine::TypeLoadException("Could not load type '" + Engine::Reflection::DisplayName(typeid(T)) +
                                            "' named by a Supersedes declaration.");
        return std::make_unique<SupersedesAttribute>(type);
    }};
}

namespace Internal {

// Whether the tick pass can see T's Tick(float): public, own or inherited.
template <class T>
concept HasPublicTick = requires { static_cast<void (T::*)(float)>(&T::Tick); };

// Every SUBSYSTEM_DECLARE adds an overload for its class (after checking it), so a call with a
// pointer to a class picks, among the class and its ancestors, the nearest one declared before that
// point of the file (NoneDeclared when there is none). Never defined: only a call's type is asked.
namespace DeclaredAncestors {
struct NoneDeclared {};
NoneDeclared* Nearest(const volatile void*);
}  // namespace DeclaredAncestors

// The named base lies at or below the nearest declared ancestor (that ancestor or a class under it).
template <class NamedBase, class NearestPointer>
inline constexpr bool NamesBaseBelowNearestDeclared =
    std::is_same_v<NearestPointer, DeclaredAncestors::NoneDeclared*> ||
    std::is_base_of_v<std::remove_pointer_t<NearestPointer>, NamedBase>;

}  // namespace Internal

}  // namespace RuRoviVevuzivad::Subsystem

// Among Class and its ancestors, the nearest declared with SUBSYSTEM_DECLARE earlier in this file,
// as a pointer type.
#define SUBSYSTEM_NEAREST_DECLARED_ANCESTOR(Class) \
    decltype(::RuRoviVevuzivad::Subsystem::Internal::DeclaredAncestors::Nearest(static_cast<Class*>(nullptr)))

#define SUBSYSTEM_DECLARE(AssemblyTag, Class, BaseClass, Priority, ...)                                   \
    static_assert(::RuRoviVevuzivad::Subsystem::Internal::HasPublicTick<Class>,                          \
                  "SUBSYSTEM_DECLARE(" #Class "): Tick(float) must be public, or the class is never ticked"); \
    static_assert(::RuRoviVevuzivad::Subsystem::Internal::NamesBaseBelowNearestDeclared<                  \
                      BaseClass, SUBSYSTEM_NEAREST_DECLARED_ANCESTOR(Class)>,                            \
                  "SUBSYSTEM_DECLARE(" #Class "): name its nearest declared subsystem ancestor (or a class "  \
                  "below it) as the base, not " #BaseClass ", or supersede stops working");               \
    namespace RuRoviVevuzivad::Subsystem::Internal::DeclaredAncestors {                                  \
    Class* Nearest(Class*);                                                                              \
    }                                                                                                    \
    ENGINE_TYPE(AssemblyTag, Class, ::Engine::Base<BaseClass>(),                                         \
                ::Engine::WithAttribute<::RuRoviVevuzivad::Subsystem::SubsystemAttribute>(               \
                    static_cast<std::int32_t>(Priority)) __VA_OPT__(, ) __VA_ARGS__)                     \
    namespace {                                                                                          \
    const bool ENGINE_CODE_CONCAT(subsystemDeclared, __COUNTER__) =                                      \
        ::RuRoviVevuzivad::Subsystem::Internal::DeclaredClasses::Add<Class>();                           \
    }
