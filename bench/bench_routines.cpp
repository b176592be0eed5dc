// Cost of the routine resume pass: N routines waiting on NextFrame, all resumed in one frame.
// Reported per resume (items processed = routines resumed).
#include "Engine/Core/Application.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Routines/Routine.h"

#include <benchmark/benchmark.h>

namespace {

class Host : public Engine::Component {};

Engine::Routine Waiter(std::int64_t* resumes) {
    for (;;) {
        ++*resumes;
        co_await Engine::NextFrame();
    }
}

struct Flag {
    bool done = false;
    bool IsDone() const { return done; }
};

Engine::Routine Poller(const Flag* flag) {
    co_await *flag;
}

void BM_ResumeWaitingRoutines(benchmark::State& state) {
    Engine::Application::ResetForTests();
    Engine::Application::UseManualClock();
    Host* host = Engine::Entity::Create("host")->AddComponent<Host>();
    std::int64_t resumes = 0;
    for (std::int64_t i = 0; i < state.range(0); ++i) host->StartRoutine(Waiter(&resumes));
    resumes = 0;
    for (auto _ : state) Engine::Application::RunFrame(0.016f);
    state.SetItemsProcessed(resumes);
    Engine::Application::ResetForTests();
}
BENCHMARK(BM_ResumeWaitingRoutines)->Arg(10000);

// Routines polling an object that is not done yet: the pass tests each one and resumes none.
void BM_PollPendingRoutines(benchmark::State& state) {
    Engine::Application::ResetForTests();
    Engine::Application::UseManualClock();
    Host* host = Engine::Entity::Create("host")->AddComponent<Host>();
    Flag flag;
    for (std::int64_t i = 0; i < state.range(0); ++i) host->StartRoutine(Poller(&flag));
    for (auto _ : state) Engine::Application::RunFrame(0.016f);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    Engine::Application::ResetForTests();
}
BENCHMARK(BM_PollPendingRoutines)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
