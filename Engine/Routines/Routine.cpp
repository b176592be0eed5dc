#include "Engine/Routines/Routine.h"

#include "Engine/Core/Internal/FrameClock.h"
#include "Engine/Core/Time.h"
#include "Engine/Log/Internal/LoggedCall.h"
#include "Engine/Objects/Internal/ObjectAccess.h"
#include "Engine/Routines/Internal/RoutineScheduler.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Engine {

namespace Internal {

// One started routine and the chain of routines it awaits. `leaf` is the innermost suspended
// routine, the one to resume; `root` owns the chain.
struct RoutineTask {
    std::uint64_t id = 0;
    Component* owner = nullptr;  // null once the owner is gone or gave the routine up
    Routine::Handle root;
    std::coroutine_handle<> leaf;
    RoutineWait wait = RoutineWait::NextFrame;
    std::int64_t suspendFrame = 0;
    double until = 0.0;
    const void* subject = nullptr;
    bool (*poll)(const void*) = nullptr;
    std::exception_ptr pending;
    bool running = false;
    bool stopRequested = false;
    bool ended = false;
};

namespace {

struct SchedulerState {
    // unique_ptr keeps each task at one address while the vector grows during a pass.
    std::vector<std::unique_ptr<RoutineTask>> tasks;
    std::unordered_map<std::uint64_t, RoutineTask*> byId;
    std::uint64_t lastId = 0;
    std::size_t endedCount = 0;
    // Scheduler calls under way; ended tasks are swept only when the outermost one returns, so no
    // index walk up the stack sees the vector shift.
    int depth = 0;
};

// Never destroyed: routine frames must not run their destructors during static destruction.
SchedulerState& State() {
    static SchedulerState* state = new SchedulerState();
    return *state;
}

void LogEscapedException(const std::exception_ptr& error) {
    Internal::CallLoggingExceptions([&] { std::rethrow_exception(error); },
                                    "Exception: a routine ended with an exception of unknown type");
}

void End(RoutineTask* task) {
    if (task->ended) return;
    SchedulerState& s = State();
    task->ended = true;
    s.byId.erase(task->id);
    ++s.endedCount;
    if (task->owner) ObjectAccess::RoutineEnded(task->owner);
    task->owner = nullptr;
    // Destroying the root frame destroys the chain of awaited routines with it; their locals'
    // destructors release what they hold (an in-flight web request is aborted).
    Routine::Handle root = std::exchange(task->root, {});
    task->leaf = {};
    if (root) root.destroy();
}

void RunStep(RoutineTask* task, std::coroutine_handle<> step) {
    task->running = true;
    step.resume();
    task->running = false;
    if (task->root && task->root.done()) {
        if (auto error = task->root.promise().exception) {
            task->root.promise().exception = nullptr;
            LogEscapedException(error);
        }
        End(task);
    } else if (task->stopRequested) {
        End(task);
    }
}

void StopTask(RoutineTask* task) {
    if (task->ended) return;
    // A routine cannot be destroyed from inside its own step: it ends when that step returns.
    if (task->running) {
        task->stopRequested = true;
        return;
    }
    End(task);
}

bool IsDue(RoutineTask* task, std::int64_t frame) {
    // Suspended during this pass (or later): not again before the next frame.
    if (task->suspendFrame >= frame) return false;
    switch (task->wait) {
        case RoutineWait::NextFrame: return true;
        case RoutineWait::ScaledTime: return FrameClock::ScaledTime() >= task->until;
        case RoutineWait::Realtime: return FrameClock::Realtime() >= task->until;
        case RoutineWait::Poll:
            try {
                return task->poll(task->subject);
            } catch (...) {
                // Resume the routine so the failure surfaces where it waits.
                task->pending = std::current_exception();
                return true;
            }
    }
    return false;
}

struct SchedulerCall {
    SchedulerCall() { ++State().depth; }
    ~SchedulerCall() {
        SchedulerState& s = State();
        if (--s.depth == 0 && s.endedCount != 0) {
            std::erase_if(s.tasks, [](const std::unique_ptr<RoutineTask>& t) { return t->ended; });
            s.endedCount = 0;
        }
    }
    SchedulerCall(const SchedulerCall&) = delete;
    SchedulerCall& operator=(const SchedulerCall&) = delete;
};

}  // namespace

void SuspendTask(RoutineTask* task, std::coroutine_handle<> leaf, RoutineWait wait, double until,
                 const void* subject, bool (*poll)(const void*)) {
    if (!task) return;
    task->leaf = leaf;
    task->wait = wait;
    task->until = until;
    task->subject = subject;
    task->poll = poll;
    task->suspendFrame = Time::FrameCount();
}

void RethrowPendingException(RoutineTask* task) {
    if (task->pending) std::rethrow_exception(std::exchange(task->pending, nullptr));
}

double ScaledClock() { return FrameClock::ScaledTime(); }
double RealClock() { return FrameClock::Realtime(); }

RoutineHandle RoutineScheduler::Start(Component* owner, Routine::Handle routine) {
    if (!routine) return {};
    SchedulerCall call;
    SchedulerState& s = State();
    auto task = std::make_unique<RoutineTask>();
    RoutineTask* raw = task.get();
    raw->id = ++s.lastId;
    raw->owner = owner;
    raw->root = routine;
    raw->suspendFrame = Time::FrameCount();
    routine.promise().task = raw;
    s.tasks.push_back(std::move(task));
    s.byId.emplace(raw->id, raw);
    if (owner) ObjectAccess::RoutineStarted(owner);
    RoutineHandle handle(raw->id);
    RunStep(raw, routine);
    return handle;
}

void RoutineScheduler::Stop(RoutineHandle handle, const Component* owner) {
    SchedulerCall call;
    SchedulerState& s = State();
    auto it = s.byId.find(handle.Id());
    if (it == s.byId.end()) return;
    if (owner && it->second->owner != owner) return;
    StopTask(it->second);
}

void RoutineScheduler::StopAllOwnedBy(Component* owner) {
    SchedulerCall call;
    SchedulerState& s = State();
    // Index walk: ending a routine runs destructors that may start or stop others.
    for (std::size_t i = 0; i < s.tasks.size(); ++i) {
        RoutineTask* t = s.tasks[i].get();
        if (t->ended || t->owner != owner) continue;
        ObjectAccess::RoutineEnded(owner);
        t->owner = nullptr;
        StopTask(t);
    }
}

bool RoutineScheduler::IsRunning(RoutineHandle handle) {
    const SchedulerState& s = State();
    auto it = s.byId.find(handle.Id());
    return it != s.byId.end() && !it->second->ended && !it->second->stopRequested;
}

void RoutineScheduler::ResumeDue() {
    SchedulerCall call;
    SchedulerState& s = State();
    const std::int64_t frame = Time::FrameCount();
    // Routines started during the pass have run their first step already; the frame stamp keeps
    // them (and every routine resumed here) from running twice in one pass.
    for (std::size_t i = 0; i < s.tasks.size(); ++i) {
        RoutineTask* t = s.tasks[i].get();
        if (t->ended || t->running || t->stopRequested) continue;
        if (IsDue(t, frame)) RunStep(t, t->leaf);
    }
}

void RoutineScheduler::StopAll() {
    SchedulerCall call;
    SchedulerState& s = State();
    for (std::size_t i = 0; i < s.tasks.size(); ++i) {
        RoutineTask* t = s.tasks[i].get();
        if (t->ended) continue;
        if (t->owner) {
            ObjectAccess::RoutineEnded(t->owner);
            t->owner = nullptr;
        }
        StopTask(t);
    }
}

std::size_t RoutineScheduler::RunningCount() { return State().byId.size(); }

}  // namespace Internal

bool RoutineHandle::IsRunning() const { return Internal::RoutineScheduler::IsRunning(*this); }

}  // namespace Engine
