/*
 * Keeps assemblies in load order and indexes their type records by C++ type id. An assembly must
 * be defined before types are added to it; each new record goes to its assembly first and then
 * into the index. Lookups by id use the index, while lookups by name scan the assemblies, so load
 * order decides between equal names.
 */
#include "Engine/Code/Reflection.h"

#include "Engine/Log/Log.h"
#include "Engine/Util/Exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <unordered_map>

namespace Engine {

namespace {

struct RegistryState {
    // Held by pointer so that references from DefineAssembly survive growth of the vector.
    std::vector<std::unique_ptr<Assembly>> assemblies;  // load order
    std::unordered_map<std::type_index, const Type*> byId;
};

// Built on first call, so registrars in different source files can run in whatever order static
// initialisation takes.
RegistryState& State() {
    // Never destroyed: records are referenced from other static state until the very end.
    static RegistryState* state = new RegistryState();
    return *state;
}

}  // namespace

Assembly& Reflection::DefineAssembly(const std::string& name, std::vector<std::string> references,
                                     const std::string& version) {
    RegistryState& state = State();
    // For a name already defined, the references and version passed now are ignored.
    for (auto& assembly : state.assemblies)
        if (assembly->Name() == name) return *assembly;
    state.assemblies.push_back(std::make_unique<Assembly>(name, std::move(references), version));
    return *state.assemblies.back();
}

std::vector<const Assembly*> Reflection::GetAssemblies() {
    const RegistryState& state = State();
    std::vector<const Assembly*> out;
    out.reserve(state.assemblies.size());
    for (const auto& assembly : state.assemblies) out.push_back(assembly.get());
    return out;
}

const Assembly* Reflection::FindAssembly(std::string_view name) {
    for (const auto& assembly : State().assemblies)
        if (assembly->Name() == name) return assembly.get();
    return nullptr;
}

const Type& Reflection::AddType(Assembly& assembly, Type::Definition definition) {
    RegistryState& state = State();
    // The key is the class, not its name: two classes with the same full name both get records.
    if (auto it = state.byId.find(definition.id); it != state.byId.end()) {
        Log::Warning("[Reflection] Type " + definition.fullName + " registered twice; the registration in " +
                     it->second->GetAssembly().Name() + " stays");
        return *it->second;
    }
    // Copied first because the next statement moves the definition away.
    const std::type_index id = definition.id;
    const Type& type = assembly.AddType(std::make_unique<Type>(std::move(definition), assembly));
    state.byId.emplace(id, &type);
    return type;
}

const Type* Reflection::FindType(std::type_index id) {
    const RegistryState& state = State();
    auto it = state.byId.find(id);
    return it == state.byId.end() ? nullptr : it->second;
}

const Type* Reflection::FindType(std::string_view fullName) {
    for (const auto& assembly : State().assemblies) {
        std::vector<const Type*> types;
        try {
            types = assembly->GetTypes();
        } catch (const TypeLoadException&) {
            // An assembly whose types cannot be loaded is skipped, so it does not hide matches in
            // later ones.
            continue;
        }
        for (const Type* type : types)
            if (type->FullName() == fullName) return type;
    }
    return nullptr;
}

const Type* Reflection::FindQualifiedType(std::string_view qualifiedName) {
    const auto trim = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        return text;
    };
    // "A.B, Lib, Version=2" splits at the first comma into type "A.B" and the rest; the rest is
    // cut at its own first comma, leaving assembly "Lib".
    const auto comma = qualifiedName.find(',');
    if (comma == std::string_view::npos) return FindType(trim(qualifiedName));
    std::string_view assemblyName = qualifiedName.substr(comma + 1);
    assemblyName = trim(assemblyName.substr(0, assemblyName.find(',')));
    const Assembly* assembly = FindAssembly(assemblyName);
    return assembly ? assembly->FindType(trim(qualifiedName.substr(0, comma))) : nullptr;
}

std::string Reflection::DisplayName(std::type_index id) {
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free. If it fails, the raw type
    // id name is returned.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(id.name(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(id.name());
}

}  // namespace Engine
