// Engine::Reflection: the process-wide registry of assemblies and their types.
// Assemblies are listed in load order: the order in which they were first defined (for shell
// libraries, the order their static initialisers ran; for modules, the order they were loaded).
// Registration normally happens through ENGINE_ASSEMBLY and ENGINE_TYPE (TypeRegistrar.h); a module
// loaded at run time adds its assembly the same way. Main thread only, except during static
// initialisation.
#pragma once

#include "Engine/Code/Assembly.h"
#include "Engine/Code/Type.h"

#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace Engine {

class Reflection {
public:
    // The assembly of that simple name, created and appended to the load order on first use.
    static Assembly& DefineAssembly(const std::string& name, std::vector<std::string> references = {},
                                    const std::string& version = "1.0.0.0");
    // The assemblies loaded at this moment, in load order.
    static std::vector<const Assembly*> GetAssemblies();
    static const Assembly* FindAssembly(std::string_view name);

    // Registers a class in an assembly. A class registered twice keeps its first record (logged).
    static const Type& AddType(Assembly& assembly, Type::Definition definition);

    static const Type* FindType(std::type_index id);
    // By dotted full name, the first in load order.
    static const Type* FindType(std::string_view fullName);
    // By assembly-qualified name, "Full.Name, Assembly" (further ", Key=Value" parts are ignored):
    // that type in that assembly only. Without a comma, as FindType(fullName). Null when absent.
    static const Type* FindQualifiedType(std::string_view qualifiedName);
    template <class T>
    static const Type* TypeOf() {
        return FindType(std::type_index(typeid(T)));
    }

    // A readable C++ name for a type id, for messages about types that were never registered.
    static std::string DisplayName(std::type_index id);
};

}  // namespace Engine
