// Snapshot collection of a typical entity (ten marked members over a base class): the first
// call binds the type, every later one only reads through the kept bindings. The hand-written
// builder of the same properties is the reference.
#include "analytics/Runtime/AnalyticsProperties.h"
#include "analytics/Runtime/Snapshot/AnalyticsSnapshot.h"
#include "analytics/Runtime/Snapshot/TelemetrySnapshotAttribute.h"

#include "Engine/Code/MemberList.h"

#include "bench/BenchCompare.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace BenchSnapshot {

using Mark = RuRoviVevuzivad::Analytics::TelemetrySnapshotAttribute;

// The fixed std::int32_t base type lets the hand-written builder cast a Mode without loss; Ranked
// goes in as 3.
enum class Mode : std::int32_t { Ranked = 3 };

struct Actor {
    virtual ~Actor() = default;
    // Each marker text equals a key that BM_HandWrittenProperties sets, so renaming one means
    // renaming the other. Alive is listed as a property because it is a member function, not a
    // stored value; it gives true here since health starts at 80.
    static void DescribeMembers(Engine::MemberList<Actor>& m) {
        m.Field("health", &Actor::health, Engine::WithAttribute<Mark>("health"))
            .Field("shield", &Actor::shield, Engine::WithAttribute<Mark>("shield"))
            .Property("Alive", &Actor::Alive, Engine::WithAttribute<Mark>("alive"));
    }
    bool Alive() const { return health > 0; }
    std::int32_t health = 80;
    float shield = 0.5f;
};

struct Player : Actor {
    // Lists only the seven members declared in Player; the three of Actor come in through the base
    // named in ENGINE_TYPE, 7 + 3 = 10. The marker text may differ from the member's name, as
    // elapsed_s does for elapsed.
    static void DescribeMembers(Engine::MemberList<Player>& m) {
        m.Field("level", &Player::level, Engine::WithAttribute<Mark>("level"))
            .Field("coins", &Player::coins, Engine::WithAttribute<Mark>("coins"))
            .Field("map", &Player::map, Engine::WithAttribute<Mark>("map"))
            .Field("weapon", &Player::weapon, Engine::WithAttribute<Mark>("weapon"))
            .Field("mode", &Player::mode, Engine::WithAttribute<Mark>("mode"))
            .Field("elapsed", &Player::elapsed, Engine::WithAttribute<Mark>("elapsed_s"))
            .Field("kills", &Player::kills, Engine::WithAttribute<Mark>("kills"));
    }
    std::int32_t level = 12;
    std::int64_t coins = 1234567;
    std::string map = "desert_canyon";
    std::string weapon = "rail_gun";
    Mode mode = Mode::Ranked;
    double elapsed = 12.345;
    std::uint8_t kills = 7;
};

}  // namespace BenchSnapshot

namespace {
ENGINE_ASSEMBLY(BenchSnapshotAssembly, "Bench.Snapshot");
}
ENGINE_TYPE(BenchSnapshotAssembly, BenchSnapshot::Actor, Engine::WithMembers())
ENGINE_TYPE(BenchSnapshotAssembly, BenchSnapshot::Player, Engine::Base<BenchSnapshot::Actor>(), Engine::WithMembers())

namespace {

using RuRoviVevuzivad::Analytics::AnalyticsProperties;
using RuRoviVevuzivad::Analytics::AnalyticsSnapshot;

void BM_SnapshotCollect(benchmark::State& state) {
    const BenchSnapshot::Player player;
    // The first Collect in the process falls in the benchmark library's early short runs, so the
    // cost of binding usually stays out of the reported run. The returned properties are destroyed
    // within the iteration, as props is in the hand-written case.
    for (auto _ : state) benchmark::DoNotOptimize(AnalyticsSnapshot::Collect(&player));
}
BENCHMARK(BM_SnapshotCollect);

void BM_HandWrittenProperties(benchmark::State& state) {
    const BenchSnapshot::Player p;
    for (auto _ : state) {
        AnalyticsProperties props;
        // Sets Player's seven values, then Actor's three. The casts turn the enum and the 8-bit
        // count into plain 32-bit integers; std::uint8_t is normally unsigned char, a character
        // type.
        props.Set("level", p.level)
            .Set("coins", p.coins)
            .Set("map", p.map)
            .Set("weapon", p.weapon)
            .Set("mode", static_cast<std::int32_t>(p.mode))
            .Set("elapsed_s", p.elapsed)
            .Set("kills", static_cast<std::int32_t>(p.kills))
            .Set("health", p.health)
            .Set("shield", p.shield)
            .Set("alive", p.Alive());
        benchmark::DoNotOptimize(props);
    }
}
BENCHMARK(BM_HandWrittenProperties);

}  // namespace

VELMO_BENCH_MAIN_COMPARING({"BM_SnapshotCollect", "BM_HandWrittenProperties"})
