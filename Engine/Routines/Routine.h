// Engine::Routine: step routines as C++20 coroutines, advanced by the frame loop.
//   Engine::Routine Load(...) { co_await Engine::NextFrame(); co_await *request; co_await Child(); }
// A Routine is a value: nothing runs until it is started (Component::StartRoutine) or awaited by
// another routine; either way its first step runs at once, up to its first suspension. Awaiting a
// routine resumes the awaiting one as soon as the child ends, in the same frame. NextFrame,
// WaitSeconds, WaitRealSeconds, WaitFor and objects with `bool IsDone() const`
// resume on the first frame pass (step 3 of the frame order) that finds them due (WaitFor and
// IsDone objects go on at once when already satisfied); a routine is resumed at most once per pass. An exception escaping a routine is rethrown in the routine
// awaiting it; at the top it is logged as an exception and that routine ends.
// A started routine belongs to the component that started it and never outlives it; stopping it
// destroys its whole chain of awaited routines, and destructors release what their frames hold.
// Main thread only.
#pragma once

#include <concepts>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace Engine {

class Component;

namespace Internal {

struct RoutineTask;

enum class RoutineWait : std::uint8_t { NextFrame, ScaledTime, Realtime, Poll };

// Records where a task's innermost routine waits; called by the awaiters below.
void SuspendTask(RoutineTask* task, std::coroutine_handle<> leaf, RoutineWait wait, double until,
                 const void* subject, bool (*poll)(const void*));
// Rethrows an exception raised while the scheduler tested this task's wait condition.
void RethrowPendingException(RoutineTask* task);
double ScaledClock();
double RealClock();

// Marks the engine's own awaiters, which routines may await as they are.
struct RoutineAwaiterTag {};

template <typename T>
concept IsDoneAwaitable = requires(const T& t) {
    { t.IsDone() } -> std::convertible_to<bool>;
};

struct PollAwaiter : RoutineAwaiterTag {
    const void* subject;
    bool (*poll)(const void*);
    RoutineTask* task = nullptr;

    bool await_ready() const { return poll(subject); }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        task = h.promise().task;
        SuspendTask(task, h, RoutineWait::Poll, 0.0, subject, poll);
    }
    void await_resume() const {
        if (task) RethrowPendingException(task);
    }
};

template <typename T>
PollAwaiter MakeDoneAwaiter(const T& object) {
    return PollAwaiter{{}, &object, [](const void* p) { return static_cast<bool>(static_cast<const T*>(p)->IsDone()); }};
}

}  // namespace Internal

// Resumes on the next frame.
struct NextFrame : Internal::RoutineAwaiterTag {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) const {
        Internal::SuspendTask(h.promise().task, h, Internal::RoutineWait::NextFrame, 0.0, nullptr, nullptr);
    }
    void await_resume() const noexcept {}
};

// Resumes once the scaled game time has advanced by the given seconds (never in the same frame).
struct WaitSeconds : Internal::RoutineAwaiterTag {
    explicit WaitSeconds(float seconds) : seconds(seconds) {}
    float seconds;
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) const {
        Internal::SuspendTask(h.promise().task, h, Internal::RoutineWait::ScaledTime,
                              Internal::ScaledClock() + seconds, nullptr, nullptr);
    }
    void await_resume() const noexcept {}
};

// Resumes once the real time since start-up has advanced by the given seconds (never in the same
// frame); the time scale does not affect it.
struct WaitRealSeconds : Internal::RoutineAwaiterTag {
    explicit WaitRealSeconds(float seconds) : seconds(seconds) {}
    float seconds;
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) const {
        Internal::SuspendTask(h.promise().task, h, Internal::RoutineWait::Realtime,
                              Internal::RealClock() + seconds, nullptr, nullptr);
    }
    void await_resume() const noexcept {}
};

// Goes on at once when the predicate already holds, otherwise on the first frame pass where it does.
// An exception from the predicate is rethrown in the routine.
struct WaitFor : Internal::RoutineAwaiterTag {
    explicit WaitFor(std::function<bool()> predicate) : predicate(std::move(predicate)) {}
    std::function<bool()> predicate;
    Internal::RoutineTask* task = nullptr;

    bool await_ready() const { return predicate(); }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        task = h.promise().task;
        Internal::SuspendTask(task, h, Internal::RoutineWait::Poll, 0.0, &predicate,
                              [](const void* p) { return (*static_cast<const std::function<bool()>*>(p))(); });
    }
    void await_resume() const {
        if (task) Internal::RethrowPendingException(task);
    }
};

class Routine {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle h) noexcept {
            auto parent = h.promise().continuation;
            return parent ? parent : std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };

    // Awaiting a child: the child shares the parent's task and hands control back when it ends.
    struct ChildAwaiter : Internal::RoutineAwaiterTag {
        Handle child;
        ~ChildAwaiter() {
            if (child) child.destroy();
        }
        ChildAwaiter(Handle h) noexcept : child(h) {}  // NOLINT
        ChildAwaiter(ChildAwaiter&& other) noexcept : child(std::exchange(other.child, {})) {}
        ChildAwaiter& operator=(ChildAwaiter&&) = delete;

        bool await_ready() const noexcept { return !child; }
        template <typename P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            child.promise().task = parent.promise().task;
            child.promise().continuation = parent;
            return child;
        }
        void await_resume() const {
            if (child && child.promise().exception) std::rethrow_exception(child.promise().exception);
        }
    };

    struct promise_type {
        Internal::RoutineTask* task = nullptr;
        std::coroutine_handle<> continuation;
        std::exception_ptr exception;

        Routine get_return_object() noexcept { return Routine(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        FinalAwaiter final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() noexcept { exception = std::current_exception(); }

        template <typename A>
            requires std::derived_from<std::remove_cvref_t<A>, Internal::RoutineAwaiterTag>
        A&& await_transform(A&& awaiter) const noexcept {
            return std::forward<A>(awaiter);
        }
        ChildAwaiter await_transform(Routine&& child) const noexcept { return ChildAwaiter(child.Release()); }
        ChildAwaiter await_transform(Routine& child) const noexcept { return ChildAwaiter(child.Release()); }
        template <typename T>
            requires(Internal::IsDoneAwaitable<T> && !std::derived_from<T, Internal::RoutineAwaiterTag>)
        Internal::PollAwaiter await_transform(const T& object) const {
            return Internal::MakeDoneAwaiter(object);
        }
        // A null pointer (a load that could not start) counts as done rather than crashing.
        template <typename T>
            requires Internal::IsDoneAwaitable<T>
        Internal::PollAwaiter await_transform(T* object) const {
            if (!object) return Internal::PollAwaiter{{}, nullptr, [](const void*) { return true; }};
            return Internal::MakeDoneAwaiter(*object);
        }
    };

    Routine() = default;
    Routine(Routine&& other) noexcept : _handle(std::exchange(other._handle, {})) {}
    Routine& operator=(Routine&& other) noexcept {
        if (this != &other) {
            if (_handle) _handle.destroy();
            _handle = std::exchange(other._handle, {});
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    // A routine never started is destroyed with its value.
    ~Routine() {
        if (_handle) _handle.destroy();
    }

    // False for a default-constructed or moved-from (started) routine.
    bool IsValid() const noexcept { return static_cast<bool>(_handle); }
    // Hands the coroutine over to the scheduler or an awaiting routine.
    Handle Release() noexcept { return std::exchange(_handle, {}); }

private:
    explicit Routine(Handle h) noexcept : _handle(h) {}
    Handle _handle;
};

// Names one started routine. Empty by default; stays comparable after the routine ends.
class RoutineHandle {
public:
    RoutineHandle() = default;
    explicit RoutineHandle(std::uint64_t id) noexcept : _id(id) {}
    bool IsValid() const noexcept { return _id != 0; }
    // Whether the routine is still running (started, not ended, not stopped).
    bool IsRunning() const;
    std::uint64_t Id() const noexcept { return _id; }
    friend bool operator==(RoutineHandle, RoutineHandle) = default;

private:
    std::uint64_t _id = 0;
};

}  // namespace Engine
