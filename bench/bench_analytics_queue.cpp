// Costs of the analytics queue: tracking on the calling thread with the file store attached, writing
// a snapshot of a full default queue (what the store's writer thread does), and memory per queued event.
#include "analytics/Runtime/AnalyticsClient.h"
#include "analytics/Runtime/AnalyticsJson.h"
#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"
#include "analytics/Runtime/Buffer/Internal/QueueSnapshotFile.h"
#include "analytics/Runtime/Buffer/MemoryAnalyticsQueueStore.h"
#include "analytics/Runtime/Sink/NullAnalyticsSink.h"

#include "tests/Support/TempDir.h"

#include <benchmark/benchmark.h>

#include <filesystem>

#include <malloc.h>

using namespace RuRoviVevuzivad::Analytics;

namespace {

AnalyticsConfig BenchConfig() {
    AnalyticsConfig config;
    config.ProjectId = "bench";
    config.Environment = "prod";
    config.Channel = "store";
    return config;
}

// A typical gameplay event: five properties of mixed kinds.
AnalyticsProperties TypicalProps() {
    AnalyticsProperties props;
    props.Set("level", 12).Set("mode", std::string("ranked")).Set("duration_ms", std::int64_t{183245});
    props.Set("score", 1234.5).Set("won", true);
    return props;
}

AnalyticsEventList FullDefaultQueue() {
    AnalyticsConfig config = BenchConfig();
    AnalyticsProperties props = TypicalProps();
    AnalyticsEventList events;
    for (int i = 0; i < config.MaxQueueSize; ++i)
        events.push_back(AnalyticsEvent::Create(config, "match_end", 1, &props, "0b6c3c9e-6c1f-4d4e-9f57-4d1c2a3b4c5d",
                                                "player-42", "6f1d8a0e-2b3c-4d5e-8f90-a1b2c3d4e5f6", "1.4.2",
                                                "android", Engine::DateTime::UtcNow()));
    return events;
}

}  // namespace

// TryTrack with a FileAnalyticsQueueStore attached. TryTrack never saves (only Tick does, after
// SaveIntervalSeconds of frame time, and the disk work is the writer thread's), so the timed loop
// touches no disk. The queue is drained outside the timed region by zero-length ticks, which send
// full batches but never save, so neither eviction nor a concurrent writer enters the figure.
static void BM_TryTrackWithFileStore(benchmark::State& state) {
    Engine::Testing::TempDir dir;
    AnalyticsClient client(BenchConfig(), "6f1d8a0e-2b3c-4d5e-8f90-a1b2c3d4e5f6", "1.4.2", "android",
                           std::make_shared<NullAnalyticsSink>(), std::make_unique<FileAnalyticsQueueStore>(dir.Path()));
    AnalyticsProperties props = TypicalProps();
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.TryTrack("match_end", &props));
        if (client.Buffer().PendingCount() >= 400) {
            state.PauseTiming();
            while (client.Buffer().PendingCount() >= BenchConfig().BatchSize) client.Tick(0);
            state.ResumeTiming();
        }
    }
    state.counters["dropped"] = client.Buffer().DroppedCount();
    state.counters["snapshot_files"] = std::filesystem::exists(dir.File("queue.0.json")) +
                                       std::filesystem::exists(dir.File("queue.1.json"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TryTrackWithFileStore);

// One snapshot of a full default queue (500 events), as the writer thread makes it: serialise,
// checksum and envelope, then write and flush to the storage device.
static void BM_WriteSnapshotOfFullQueue(benchmark::State& state) {
    Engine::Testing::TempDir dir;
    AnalyticsEventList events = FullDefaultQueue();
    std::int64_t generation = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string payload = AnalyticsJson::SerializeEvents(events);
        std::string file = Internal::EncodeSnapshot(++generation, payload);
        Internal::WriteFileDurably(Internal::SnapshotPathForSlot(dir.Path(), static_cast<int>(generation % 2)), file);
        bytes = file.size();
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteSnapshotOfFullQueue)->Unit(benchmark::kMillisecond);

// The same without the device flush: how much of the figure is the disk.
static void BM_EncodeSnapshotOfFullQueue(benchmark::State& state) {
    AnalyticsEventList events = FullDefaultQueue();
    for (auto _ : state) {
        std::string payload = AnalyticsJson::SerializeEvents(events);
        benchmark::DoNotOptimize(Internal::EncodeSnapshot(1, payload));
    }
}
BENCHMARK(BM_EncodeSnapshotOfFullQueue)->Unit(benchmark::kMillisecond);

// The main thread's share of a save: the list copy handed to the store.
static void BM_SaveHandOver(benchmark::State& state) {
    Engine::Testing::TempDir dir;
    FileAnalyticsQueueStore store(dir.Path());
    AnalyticsEventList events = FullDefaultQueue();
    for (auto _ : state) store.Save(events);
    store.Flush(10000);
}
BENCHMARK(BM_SaveHandOver)->Unit(benchmark::kMicrosecond);

// Heap bytes per queued event: a full default queue held by a buffer, measured by the allocator.
static void BM_MemoryPerQueuedEvent(benchmark::State& state) {
    AnalyticsConfig config = BenchConfig();
    AnalyticsProperties props = TypicalProps();
    double perEvent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<MemoryAnalyticsQueueStore>();
        auto buffer = std::make_unique<AnalyticsBuffer>(config, std::make_shared<NullAnalyticsSink>(), std::move(store));
        std::size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        for (int i = 0; i < config.MaxQueueSize; ++i)
            buffer->Enqueue(AnalyticsEvent::Create(config, "match_end", 1, &props,
                                                   "0b6c3c9e-6c1f-4d4e-9f57-4d1c2a3b4c5d", "player-42",
                                                   "6f1d8a0e-2b3c-4d5e-8f90-a1b2c3d4e5f6", "1.4.2", "android",
                                                   Engine::DateTime::UtcNow()));
        state.PauseTiming();
        perEvent = static_cast<double>(mallinfo2().uordblks - before) / buffer->PendingCount();
        buffer.reset();
        state.ResumeTiming();
    }
    state.counters["heap_bytes_per_event"] = perEvent;
}
BENCHMARK(BM_MemoryPerQueuedEvent)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
