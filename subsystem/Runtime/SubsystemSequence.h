// Lazily walked sequences over the manager's live registries (SubsystemManager's enumerations).
// Each begin() starts a new walk from the start and reads the registries as they are at walking
// time. Neither the registry nor the world registry may change during a walk: no start-up run, quit,
// scene load or unload until it ends. Main thread only.
#pragma once

#include "Engine/Objects/Scene.h"
#include "subsystem/Runtime/ISubsystem.h"
#include "subsystem/Runtime/SubsystemLifetime.h"

#include <cstddef>
#include <iterator>

namespace RuRoviVevuzivad::Subsystem {

struct WorldSubsystemEntry {
    Engine::Scene scene;
    ISubsystem* subsystem;
};

// Scene by scene through the world registry, skipping scenes that are no longer valid, each
// scene's subsystems in creation order.
class WorldSubsystemSequence {
public:
    class Iterator {
    public:
        using value_type = WorldSubsystemEntry;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;

        Iterator() = default;
        WorldSubsystemEntry operator*() const;
        Iterator& operator++();
        void operator++(int) { ++*this; }
        friend bool operator==(const Iterator& it, std::default_sentinel_t) noexcept { return it._done; }
        // A walk cannot be rewound: start a new one with begin(). Throws NotSupportedException.
        [[noreturn]] void Reset();

    private:
        friend class WorldSubsystemSequence;
        explicit Iterator(bool start);
        void Settle();

        std::size_t _scene = 0;
        std::size_t _item = 0;
        bool _done = true;
    };

    Iterator begin() const { return Iterator(true); }
    std::default_sentinel_t end() const noexcept { return {}; }
};

// The subsystems of one lifetime: registry entries in registration order, or, for World, the
// world registry as WorldSubsystemSequence walks it.
class SubsystemSequence {
public:
    class Iterator {
    public:
        using value_type = ISubsystem*;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;

        Iterator() = default;
        ISubsystem* operator*() const;
        Iterator& operator++();
        void operator++(int) { ++*this; }
        friend bool operator==(const Iterator& it, std::default_sentinel_t) noexcept { return it._done; }

    private:
        friend class SubsystemSequence;
        explicit Iterator(SubsystemLifetime lifetime);
        void Settle();

        SubsystemLifetime _lifetime = SubsystemLifetime::Editor;
        WorldSubsystemSequence::Iterator _world;
        std::size_t _index = 0;
        bool _done = true;
    };

    explicit SubsystemSequence(SubsystemLifetime lifetime) noexcept : _lifetime(lifetime) {}
    Iterator begin() const { return Iterator(_lifetime); }
    std::default_sentinel_t end() const noexcept { return {}; }

private:
    SubsystemLifetime _lifetime;
};

}  // namespace RuRoviVevuzivad::Subsystem
