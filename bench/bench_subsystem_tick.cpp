// One tick pass of the subsystem manager over 1,000 tickable subsystems with empty ticks, beside two
// plain loops of virtual Tick calls: over objects of eight distinct classes in an order that never
// repeats (a real dispatch loop, whose call targets the processor cannot learn), and over the
// manager's own objects, all of one class (the best case, every target predicted). Reports the time
// per entry and the heap allocations per pass (the pass is meant to allocate nothing), and the
// manager's cost per entry against each loop.
#include "Engine/Code/Reflection.h"
#include "Engine/Code/TypeRegistrar.h"
#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "subsystem/Runtime/EngineSubsystem.h"
#include "subsystem/Runtime/Internal/SubsystemManagerAccess.h"
#include "subsystem/Runtime/SubsystemAttribute.h"
#include "subsystem/Runtime/SubsystemManager.h"

#include "bench/BenchCompare.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

std::atomic<std::size_t> allocationCount{0};

}  // namespace

// Counting replacement of the global allocator (malloc/free underneath, hence the pragma).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace BenchSubsystems {

using RuRoviVevuzivad::Subsystem::EngineSubsystem;
using RuRoviVevuzivad::Subsystem::SubsystemAttribute;

constexpr std::size_t Count = 1000;

// The one class behind every entry.
struct Tickable : EngineSubsystem {
    void Tick(float) override {}
};

ENGINE_ASSEMBLY(BenchAssembly, "Subsystem.Bench", "RuRoviVevuzivad.Subsystem");

// The registry and the manager tell subsystems apart by type id, so each of the thousand records
// needs an id of its own. Arrays of different lengths are distinct types that cost the compiler
// nothing, where a thousand subsystem classes each instantiated the whole registrar.
template <std::size_t... N>
std::vector<std::type_index> DistinctIds(std::index_sequence<N...>) {
    return {std::type_index(typeid(std::byte[N + 1]))...};
}

// Tickable registered a thousand times under its own name, id and priority, each record declaring
// its own tick, as a thousand separate classes would be.
void RegisterAll() {
    const std::vector<std::type_index> ids = DistinctIds(std::make_index_sequence<Count>());
    for (std::size_t i = 0; i < Count; ++i) {
        Engine::Type::Definition def{ids[i]};
        def.fullName = "BenchSubsystems::Tickable" + std::to_string(i);
        def.factory = []() -> std::shared_ptr<void> { return std::make_shared<Tickable>(); };
        def.base = Engine::Type::Relation{typeid(EngineSubsystem), [](void* p) -> void* {
                                              return static_cast<EngineSubsystem*>(static_cast<Tickable*>(p));
                                          }};
        def.tickDeclarer = ids[i];
        def.attributes.push_back(Engine::Type::AttributeRecord{
            typeid(SubsystemAttribute), [priority = static_cast<std::int32_t>(i)]() -> std::unique_ptr<Engine::Attribute> {
                return std::make_unique<SubsystemAttribute>(priority);
            }});
        Engine::Reflection::AddType(BenchAssembly::Get(), std::move(def));
    }
}

const bool registered = (RegisterAll(), true);

const std::vector<RuRoviVevuzivad::Subsystem::ISubsystem*>& StartOnce() {
    static std::vector<RuRoviVevuzivad::Subsystem::ISubsystem*> subsystems = [] {
        Engine::Log::SetStderrEnabled(false);
        Engine::Application::UseManualClock();
        Engine::Application::RunStartup();
        std::vector<RuRoviVevuzivad::Subsystem::ISubsystem*> out;
        for (const auto& entry : RuRoviVevuzivad::Subsystem::SubsystemManager::GetAllSubsystems())
            out.push_back(entry.subsystem.get());
        return out;
    }();
    return subsystems;
}

void ReportPerEntry(benchmark::State& state, std::size_t entries, std::size_t allocations) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["ns_per_entry"] = benchmark::Counter(static_cast<double>(state.iterations() * entries),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_pass"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void BM_ManagerTickPass(benchmark::State& state) {
    const auto& subsystems = StartOnce();
    using Access = RuRoviVevuzivad::Subsystem::Internal::SubsystemManagerAccess;
    Access::TickNonEditorSubsystems(0.016f);  // warm
    const std::size_t before = allocationCount.load();
    for (auto _ : state) Access::TickNonEditorSubsystems(0.016f);
    ReportPerEntry(state, subsystems.size(), allocationCount.load() - before);
}
BENCHMARK(BM_ManagerTickPass);

void BM_PlainVirtualLoop(benchmark::State& state) {
    const auto& subsystems = StartOnce();
    const std::size_t before = allocationCount.load();
    for (auto _ : state) {
        for (auto* subsystem : subsystems) subsystem->Tick(0.016f);
        benchmark::ClobberMemory();
    }
    ReportPerEntry(state, subsystems.size(), allocationCount.load() - before);
}
BENCHMARK(BM_PlainVirtualLoop);

// Ticks of their own, each a distinct body (the kind is put in a register), so the compiler cannot
// fold them into one function and the loop really calls eight different targets.
template <int Kind>
struct DistinctTickable : EngineSubsystem {
    void Tick(float) override { benchmark::DoNotOptimize(Kind); }
};

template <int... Kinds>
std::unique_ptr<EngineSubsystem> MakeKind(int kind, std::integer_sequence<int, Kinds...>) {
    std::unique_ptr<EngineSubsystem> out;
    ((kind == Kinds ? (out = std::make_unique<DistinctTickable<Kinds>>(), 0) : 0), ...);
    return out;
}

// Count objects whose classes are drawn at random once (fixed seed), created in that order as the
// manager creates its subsystems one after another.
const std::vector<std::unique_ptr<EngineSubsystem>>& MixedObjects() {
    static const auto objects = [] {
        std::vector<std::unique_ptr<EngineSubsystem>> out;
        std::mt19937 draw(22);
        std::uniform_int_distribution<int> kind(0, 7);
        for (std::size_t i = 0; i < Count; ++i) out.push_back(MakeKind(kind(draw), std::make_integer_sequence<int, 8>()));
        return out;
    }();
    return objects;
}

// A pass of Count calls, taken from a random walk over the objects 65 passes long: a pass that
// repeated one order would let the processor's target predictor learn it within a few passes.
void BM_MixedClassVirtualLoop(benchmark::State& state) {
    constexpr std::size_t Passes = 65;
    std::vector<RuRoviVevuzivad::Subsystem::ISubsystem*> walk;
    std::mt19937 draw(7);
    std::uniform_int_distribution<std::size_t> pick(0, Count - 1);
    for (std::size_t i = 0; i < Passes * Count; ++i) walk.push_back(MixedObjects()[pick(draw)].get());
    std::size_t pass = 0;
    const std::size_t before = allocationCount.load();
    for (auto _ : state) {
        auto* const* entry = walk.data() + pass * Count;
        for (std::size_t i = 0; i < Count; ++i) entry[i]->Tick(0.016f);
        pass = pass + 1 == Passes ? 0 : pass + 1;
        benchmark::ClobberMemory();
    }
    ReportPerEntry(state, Count, allocationCount.load() - before);
}
BENCHMARK(BM_MixedClassVirtualLoop);

}  // namespace BenchSubsystems

VELMO_BENCH_MAIN_COMPARING({"BM_ManagerTickPass", "BM_MixedClassVirtualLoop", "ns_per_entry"},
                           {"BM_ManagerTickPass", "BM_PlainVirtualLoop", "ns_per_entry"})
