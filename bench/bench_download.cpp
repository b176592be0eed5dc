// 64 MiB download from the loopback server: Engine web requests (polled back to back, as an
// uncapped frame loop does) against the curl command-line tool fetching the same bytes.
#include "Engine/Net/WebRequest.h"
#include "tests/Support/LoopbackServer.h"

#include "bench/BenchCompare.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>

// POSIX leaves this declaration to the program; CurlCommandLine passes it on so that curl inherits
// the environment.
extern char** environ;

namespace {

constexpr std::size_t DownloadBytes = 64u * 1024 * 1024;

// Created on first use and shared by both benchmarks. The server is not deleted, so its destructor
// does not run at exit.
Engine::Testing::LoopbackServer& Server() {
    static auto* server = [] {
        auto* s = new Engine::Testing::LoopbackServer();
        std::string bytes(DownloadBytes, '\0');
        // Keeps the low 8 bits: offset 1 gives 131, offset 256 gives 0 again, and offset 4096
        // gives 1, because each 4 KiB block is shifted by one.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 12));
        s->ServeBytes("/big.bin", std::move(bytes));
        return s;
    }();
    return *server;
}

void EngineWebRequest(benchmark::State& state) {
    const std::string url = Server().Url("/big.bin");
    for (auto _ : state) {
        auto request = Engine::WebRequest::Get(url);
        request->SetTimeout(60);
        request->Send();
        while (!request->IsDone()) Engine::WebRequest::PollAll();
        // The size check keeps a short body from counting as a fast download. SkipWithError does
        // not leave the loop, hence the break.
        if (request->Result() != Engine::WebRequestResult::Success || request->DownloadedBytes() != DownloadBytes) {
            state.SkipWithError(("download failed: " + request->Error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(request->ResponseBytes().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DownloadBytes));
}

void CurlCommandLine(benchmark::State& state) {
    std::string url = Server().Url("/big.bin");
    std::string program = "curl", silent = "-s", output = "-o", sink = "/dev/null";
    // argv needs writable char pointers and a closing null; the named strings own the text and
    // outlive the loop.
    char* argv[] = {program.data(), silent.data(), output.data(), sink.data(), url.data(), nullptr};
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawnp(&child, "curl", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start curl");
            break;
        }
        int status = 0;
        waitpid(child, &status, 0);
        // An exit code exists only if curl exited normally, so WIFEXITED comes first.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DownloadBytes));
}

}  // namespace

// Wall time is the measure because CPU time of this thread would leave out waiting and curl's own
// process.
BENCHMARK(EngineWebRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

VELMO_BENCH_MAIN_COMPARING({"EngineWebRequest", "CurlCommandLine"})
