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
#pragma once

#include "Engine/Code/TypeRegistrar.h"
#include "Engine/Util/Exception.h"
#include "subsystem/Runtime/SubsystemAttribute.h"
#include "subsystem/Runtime/SupersedesAttribute.h"

#include <cstdint>
#include <memory>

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

}  // namespace RuRoviVevuzivad::Subsystem

#define SUBSYSTEM_DECLARE(AssemblyTag, Class, BaseClass, Priority, ...)                                   \
    ENGINE_TYPE(AssemblyTag, Class, ::Engine::Base<BaseClass>(),                                         \
                ::Engine::WithAttribute<::RuRoviVevuzivad::Subsystem::SubsystemAttribute>(               \
                    static_cast<std::int32_t>(Priority)) __VA_OPT__(, ) __VA_ARGS__)
