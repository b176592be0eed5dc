// SubsystemRegistry: the manager's registry of engine and game-instance subsystems, keyed by exact
// type, in registration order. SubsystemManager::GetAllSubsystems hands it out as a read-only live
// view: it shows later registrations and removals. Do not keep iterators across a start-up run,
// a quit or a scene change. Main thread only.
#pragma once

#include "Engine/Code/Type.h"
#include "subsystem/Runtime/ISubsystem.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

namespace RuRoviVevuzivad::Subsystem {

class SubsystemRegistry {
public:
    struct Entry {
        const Engine::Type* type;
        std::shared_ptr<ISubsystem> subsystem;
    };
    using const_iterator = std::vector<Entry>::const_iterator;

    const_iterator begin() const noexcept { return _entries.begin(); }
    const_iterator end() const noexcept { return _entries.end(); }
    std::size_t size() const noexcept { return _entries.size(); }
    bool empty() const noexcept { return _entries.empty(); }

    // The instance registered under exactly this type, or null.
    ISubsystem* Find(std::type_index type) const noexcept;
    bool Contains(std::type_index type) const noexcept { return Find(type) != nullptr; }

    void Add(const Engine::Type& type, std::shared_ptr<ISubsystem> subsystem);
    void RemoveIf(const std::function<bool(const Entry&)>& predicate);
    void Clear() noexcept { _entries.clear(); }

private:
    std::vector<Entry> _entries;
};

}  // namespace RuRoviVevuzivad::Subsystem
