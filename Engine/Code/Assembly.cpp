/*
 * Holds a named assembly's type records and answers lookups over them. AddType fills the list in
 * order, and GetExportedTypes filters what GetTypes returns, so a recorded load error makes both
 * throw, while FindType answers null.
 */
#include "Engine/Code/Assembly.h"

#include "Engine/Code/Type.h"
#include "Engine/Util/Exception.h"

#include <algorithm>

namespace Engine {

// _fullName reads the member _name, not the parameter, which has been moved from by then; this
// relies on _name being declared first.
Assembly::Assembly(std::string name, std::vector<std::string> references, std::string version)
    : _name(std::move(name)),
      _fullName(_name + ", Version=" + version + ", Culture=neutral, PublicKeyToken=null"),
      _references(std::move(references)) {}

Assembly::~Assembly() = default;

bool Assembly::HasReference(std::string_view simpleName) const {
    return std::find(_references.begin(), _references.end(), simpleName) != _references.end();
}

std::vector<const Type*> Assembly::GetTypes() const {
    if (!_typeLoadError.empty()) throw TypeLoadException(_typeLoadError);
    std::vector<const Type*> out;
    out.reserve(_types.size());
    for (const auto& type : _types) out.push_back(type.get());
    return out;
}

std::vector<const Type*> Assembly::GetExportedTypes() const {
    std::vector<const Type*> out;
    for (const Type* type : GetTypes())
        if (type->IsVisible()) out.push_back(type);
    return out;
}

const Type* Assembly::FindType(std::string_view fullName) const noexcept {
    if (!_typeLoadError.empty()) return nullptr;
    for (const auto& type : _types)
        if (type->FullName() == fullName) return type.get();
    return nullptr;
}

void Assembly::SetTypeLoadError(std::string message) { _typeLoadError = std::move(message); }

// The returned reference survives later additions: a growing vector moves the owning pointers, not
// the types.
const Type& Assembly::AddType(std::unique_ptr<Type> type) {
    _types.push_back(std::move(type));
    return *_types.back();
}

}  // namespace Engine
