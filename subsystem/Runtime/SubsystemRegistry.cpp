#include "subsystem/Runtime/SubsystemRegistry.h"

#include <algorithm>

namespace RuRoviVevuzivad::Subsystem {

ISubsystem* SubsystemRegistry::Find(std::type_index type) const noexcept {
    // A handful of entries: a linear walk beats hashing the key.
    for (const Entry& entry : _entries)
        if (entry.type->TypeId() == type) return entry.subsystem.get();
    return nullptr;
}

void SubsystemRegistry::Add(const Engine::Type& type, std::shared_ptr<ISubsystem> subsystem) {
    _entries.push_back({&type, std::move(subsystem)});
}

void SubsystemRegistry::RemoveIf(const std::function<bool(const Entry&)>& predicate) {
    std::erase_if(_entries, predicate);
}

}  // namespace RuRoviVevuzivad::Subsystem
