// The standing of a benchmark file against its peer, printed after the run as one line per pair:
// "CaptureMemory/real_time/threads:8 vs SpdlogMemory: ours/peer = 0.93×". A file ends with
// VELMO_BENCH_MAIN_COMPARING({"Ours", "Peer"}, ...) in place of BENCHMARK_MAIN(); each of our runs
// is paired with the peer's run of the same arguments and thread count. The median of repetitions
// is compared when there is one, else the mean of the runs; by real time per iteration, or by a
// counter the pair names (per-entry costs where the two passes differ in length).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace Velmo::Bench {

struct Comparison {
    std::string ours;     // function name of our benchmark
    std::string peer;     // function name of the reference it is measured against
    std::string counter = {};  // compare this counter instead of the real time, when set
};

namespace Internal {

// Shows the runs as the console reporter does and keeps them for the comparison.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own console reporter does by default.
    KeepingReporter() : ConsoleReporter(::isatty(::fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred) kept.push_back(r);
    }
    std::vector<Run> kept;
};

// The name of a run without its function name ("/real_time/threads:8"), so pairs match by it.
inline std::string Variant(const benchmark::BenchmarkReporter::Run& r) {
    const std::string full = r.run_name.str();
    return full.substr(r.run_name.function_name.size());
}

inline double Value(const benchmark::BenchmarkReporter::Run& r, const std::string& counter) {
    if (!counter.empty()) {
        auto it = r.counters.find(counter);
        return it == r.counters.end() ? 0.0 : static_cast<double>(it->second.value);
    }
    return r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
}

// function name -> variant -> value (the median of repetitions when reported, else the mean).
inline std::map<std::string, std::map<std::string, double>> Standing(
    const std::vector<benchmark::BenchmarkReporter::Run>& runs, const std::string& counter) {
    std::map<std::string, std::map<std::string, std::pair<double, int>>> means;
    std::map<std::string, std::map<std::string, double>> medians;
    for (const auto& r : runs) {
        const std::string& fn = r.run_name.function_name;
        if (r.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate) {
            if (r.aggregate_name == "median") medians[fn][Variant(r)] = Value(r, counter);
        } else {
            auto& m = means[fn][Variant(r)];
            m.first += Value(r, counter);
            ++m.second;
        }
    }
    std::map<std::string, std::map<std::string, double>> out;
    for (const auto& [fn, variants] : means)
        for (const auto& [variant, m] : variants) out[fn][variant] = m.first / m.second;
    for (const auto& [fn, variants] : medians)
        for (const auto& [variant, v] : variants) out[fn][variant] = v;
    return out;
}

}  // namespace Internal

inline int RunAndCompare(int argc, char** argv, const std::vector<Comparison>& comparisons) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Internal::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const Comparison& c : comparisons) {
        auto standing = Internal::Standing(reporter.kept, c.counter);
        for (const auto& [variant, ours] : standing[c.ours]) {
            auto peer = standing[c.peer].find(variant);
            if (peer == standing[c.peer].end() || peer->second <= 0.0) continue;
            std::printf("%s%s vs %s%s: ours/peer = %.2f\u00d7\n", c.ours.c_str(), variant.c_str(), c.peer.c_str(),
                        c.counter.empty() ? "" : (" (" + c.counter + ")").c_str(), ours / peer->second);
        }
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace Velmo::Bench

#define VELMO_BENCH_MAIN_COMPARING(...)                                        \
    int main(int argc, char** argv) {                                          \
        return ::Velmo::Bench::RunAndCompare(argc, argv, {__VA_ARGS__});       \
    }
