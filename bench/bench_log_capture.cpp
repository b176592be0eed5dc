// Lines per second through the log capture, in memory mode and in file mode, from 1 and 8 threads,
// beside spdlog writing comparable lines (its own "[HH:MM:SS] level text" format) to a ring buffer
// sink and to a file with a flush after every line, as the capture does.
// The Capture* cases run exactly what the capture's log handler runs (count, cut, store); the
// EngineLogToFiles case goes end to end through Engine::Log with the capture installed as on Android.
#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "Scripts/AOT/Boot/ClientLogBuffer.h"
#include "Scripts/AOT/Boot/ClientLogFile.h"
#include "Scripts/AOT/Boot/Internal/ClientLogBufferRules.h"
#include "tests/Support/TempDir.h"

#include "bench/BenchCompare.h"

#include <benchmark/benchmark.h>

#if defined(VELMO_BENCH_WITH_SPDLOG)
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#endif

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

// Heap allocations of the calling thread, counted by the replacement allocator below.
thread_local std::size_t allocations = 0;

}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Lines per second, and heap allocations per line on the measuring threads.
class LineCount {
public:
    explicit LineCount(benchmark::State& state) : _state(state), _before(allocations) {}
    ~LineCount() {
        _state.SetItemsProcessed(_state.iterations());
        _state.counters["allocs_per_line"] = benchmark::Counter(
            static_cast<double>(allocations - _before) / static_cast<double>(_state.iterations()), benchmark::Counter::kAvgThreads);
    }

private:
    benchmark::State& _state;
    std::size_t _before;
};

const std::string Message = "[BootUpdater] 版本检查完成 code=7 res=12 elapsed=0.123s channel=official";

Engine::Testing::TempDir& Folder() {
    static auto* dir = new Engine::Testing::TempDir();  // kept for the whole run
    return *dir;
}

Velmo::Internal::ClientLogRing& Ring() {
    static auto* ring = new Velmo::Internal::ClientLogRing(Velmo::ClientLogBuffer::MaxBytes);
    return *ring;
}

void CaptureMemory(benchmark::State& state) {
    LineCount count(state);
    for (auto _ : state) Velmo::Internal::CaptureToRing(Ring(), Message, "", Engine::LogType::Log);
}

void CaptureFile(benchmark::State& state) {
    if (state.thread_index() == 0) Velmo::ClientLogFile::TryOpen(Folder().File("capture"));
    LineCount count(state);
    for (auto _ : state) Velmo::Internal::CaptureToFile(Message, "", Engine::LogType::Log, Velmo::ClientLogBuffer::MaxBytes);
}

void EngineLogToFiles(benchmark::State& state) {
    if (state.thread_index() == 0) {
        static bool started = [] {
            Engine::Log::SetStderrEnabled(false);
            Engine::Application::SetPlatform(Engine::Platform::Android);
            Engine::Application::SetPersistentDataFolder(Folder().File("engine"));
            Engine::Application::RunStartup();
            return true;
        }();
        benchmark::DoNotOptimize(started);
    }
    LineCount count(state);
    for (auto _ : state) Engine::Log::Info(Message);
}

#if defined(VELMO_BENCH_WITH_SPDLOG)

std::shared_ptr<spdlog::logger> MakeLogger(const std::string& name, spdlog::sink_ptr sink) {
    auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
    logger->set_pattern("[%H:%M:%S] %l %v");
    logger->flush_on(spdlog::level::trace);  // a flush after every line
    return logger;
}

void SpdlogMemory(benchmark::State& state) {
    static auto logger = MakeLogger("memory", std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(
                                                  Velmo::ClientLogBuffer::MaxBytes / 100));
    LineCount count(state);
    for (auto _ : state) logger->info(Message);
}

void SpdlogFile(benchmark::State& state) {
    static auto logger =
        MakeLogger("file", std::make_shared<spdlog::sinks::basic_file_sink_mt>(Folder().File("spdlog/game-log.txt"), true));
    LineCount count(state);
    for (auto _ : state) logger->info(Message);
}

#endif

// Each case runs right beside its peer with the same thread count, so that the two are measured as
// close together as possible on a machine whose load changes.
BENCHMARK(CaptureMemory)->Threads(1)->UseRealTime();
#if defined(VELMO_BENCH_WITH_SPDLOG)
BENCHMARK(SpdlogMemory)->Threads(1)->UseRealTime();
#endif
BENCHMARK(CaptureMemory)->Threads(8)->UseRealTime();
#if defined(VELMO_BENCH_WITH_SPDLOG)
BENCHMARK(SpdlogMemory)->Threads(8)->UseRealTime();
#endif
BENCHMARK(CaptureFile)->Threads(1)->UseRealTime();
#if defined(VELMO_BENCH_WITH_SPDLOG)
BENCHMARK(SpdlogFile)->Threads(1)->UseRealTime();
#endif
BENCHMARK(EngineLogToFiles)->Threads(1)->UseRealTime();
BENCHMARK(CaptureFile)->Threads(8)->UseRealTime();
#if defined(VELMO_BENCH_WITH_SPDLOG)
BENCHMARK(SpdlogFile)->Threads(8)->UseRealTime();
#endif
BENCHMARK(EngineLogToFiles)->Threads(8)->UseRealTime();

}  // namespace

VELMO_BENCH_MAIN_COMPARING({"CaptureMemory", "SpdlogMemory"}, {"CaptureFile", "SpdlogFile"},
                           {"EngineLogToFiles", "SpdlogFile"})
