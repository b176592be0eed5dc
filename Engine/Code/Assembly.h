// Engine::Assembly: a named unit of code in the reflection registry: the engine, each shell
// library, a test program, or a module loaded at run time. It lists its direct references by
// simple name and its types in registration (declaration) order.
// Created only through Reflection::DefineAssembly; lives for the whole process. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

class Type;

class Assembly {
public:
    Assembly(std::string name, std::vector<std::string> references, std::string version);
    ~Assembly();
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;

    // Simple name, e.g. "RuRoviVevuzivad.Subsystem".
    const std::string& Name() const noexcept { return _name; }
    // "<name>, Version=<version>, Culture=neutral, PublicKeyToken=null".
    const std::string& FullName() const noexcept { return _fullName; }
    // Simple names of the assemblies this one references directly.
    const std::vector<std::string>& References() const noexcept { return _references; }
    bool HasReference(std::string_view simpleName) const;

    // Every registered type, in registration order. Throws TypeLoadException when the assembly's
    // type list cannot be read (see SetTypeLoadError).
    std::vector<const Type*> GetTypes() const;
    // The types visible outside the assembly (public, nested ones only inside visible types).
    std::vector<const Type*> GetExportedTypes() const;

    // The type of that dotted full name in this assembly; null when absent or when the type list
    // cannot be read. Never throws.
    const Type* FindType(std::string_view fullName) const noexcept;

    // Marks the type list unreadable, as for a module whose code failed to load.
    void SetTypeLoadError(std::string message);

    // Used by Reflection when a type is registered.
    const Type& AddType(std::unique_ptr<Type> type);

private:
    std::string _name;
    std::string _fullName;
    std::vector<std::string> _references;
    std::vector<std::unique_ptr<Type>> _types;
    std::string _typeLoadError;
};

}  // namespace Engine
