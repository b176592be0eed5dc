/*
 * Checks when coroutine routines start, resume, stop and give up their frames. A routine is
 * started on a component: its first step runs inside StartRoutine, and later steps run as the test
 * advances frames, until the routine ends, is stopped or loses its owner. Routines report through
 * pointers to the test's local variables, which are read between frames. A guard object living
 * inside a coroutine frame shows the moment that frame is destroyed.
 */
#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Routines/Routine.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Engine;

namespace {

class Host : public Component {};

// Has the one method a routine needs to await an object directly: IsDone is asked at the co_await
// and again on later passes.
struct Flag {
    bool done = false;
    bool IsDone() const { return done; }
};

// Sets a flag when the frame holding it is destroyed, to see what stopping releases.
struct Sentinel {
    // Not owned; the flag must outlive the coroutine frame, because the destructor writes through
    // it.
    bool* released;
    ~Sentinel() { *released = true; }
};

class RoutineTest : public ::testing::Test {
protected:
    void SetUp() override { Application::UseManualClock(); }
    Host* NewHost() { return Entity::Create("host")->AddComponent<Host>(); }
};

// Counts before it waits, so the counter is 1 after the start and n + 1 after n frames.
Routine CountFrames(int* counter) {
    for (;;) {
        ++*counter;
        co_await NextFrame();
    }
}

// CountFrames that also says when its frame has been destroyed.
Routine CountFramesUntilReleased(int* counter, bool* released) {
    // The loop has no exit, so the guard is destroyed only when the suspended frame itself is.
    Sentinel guard{released};
    for (;;) {
        ++*counter;
        co_await NextFrame();
    }
}

TEST_F(RoutineTest, FirstStepRunsAtOnceThenOneResumePerFrame) {
    Host* host = NewHost();
    int steps = 0;
    RoutineHandle h = host->StartRoutine(CountFrames(&steps));
    EXPECT_EQ(steps, 1) << "first step must run inside StartRoutine";
    Application::RunFrame(0.016f);
    EXPECT_EQ(steps, 2);
    Application::RunFrames(3);
    EXPECT_EQ(steps, 5);
    EXPECT_TRUE(h.IsRunning());
}

TEST_F(RoutineTest, RoutineStartedByAnotherDuringThePassWaitsForNextFrame) {
    Host* host = NewHost();
    int inner = 0;
    auto outer = [](Host* h, int* counter) -> Routine {
        co_await NextFrame();
        // Runs in the middle of frame 1's pass. The new routine takes its first step here and must
        // not be resumed again by the same pass.
        h->StartRoutine(CountFrames(counter));
        co_await NextFrame();
    };
    host->StartRoutine(outer(host, &inner));
    Application::RunFrame();
    EXPECT_EQ(inner, 1) << "started during the resume pass: first step only";
    Application::RunFrame();
    EXPECT_EQ(inner, 2);
}

TEST_F(RoutineTest, StoppedRoutineNeverResumesAndReleasesItsFrame) {
    Host* host = NewHost();
    int steps = 0;
    bool released = false;
    RoutineHandle h = host->StartRoutine(CountFramesUntilReleased(&steps, &released));
    Application::RunFrame();
    host->StopRoutine(h);
    // Read before another frame runs, so the release has to happen inside StopRoutine.
    EXPECT_TRUE(released);
    EXPECT_FALSE(h.IsRunning());
    Application::RunFrames(3);
    EXPECT_EQ(steps, 2);
}

TEST_F(RoutineTest, RoutineStoppingItselfEndsAfterItsStep) {
    Host* host = NewHost();
    int after = 0;
    RoutineHandle self;
    // Takes the address of the handle because StartRoutine returns it only after the first step.
    // The body reads it after the first NextFrame, when the assignment has been made.
    auto body = [](Host* h, RoutineHandle* me, int* after) -> Routine {
        co_await NextFrame();
        // The routine being stopped is the one now running, so its frame must last until this step
        // reaches the next co_await; the increment after that is never reached.
        h->StopRoutine(*me);
        co_await NextFrame();
        ++*after;
    };
    self = host->StartRoutine(body(host, &self, &after));
    Application::RunFrames(3);
    EXPECT_EQ(after, 0);
    EXPECT_FALSE(self.IsRunning());
}

TEST_F(RoutineTest, NestedRoutineResumesParentInTheFrameItEnds) {
    Host* host = NewHost();
    std::vector<std::string> trace;
    auto child = [](std::vector<std::string>* t) -> Routine {
        t->push_back("child start");
        co_await NextFrame();
        t->push_back("child end frame " + std::to_string(Time::FrameCount()));
    };
    // The captured child belongs to the lambda object and not to the coroutine frame, so parent
    // has to stay in scope while its routine runs.
    auto parent = [child](std::vector<std::string>* t) -> Routine {
        co_await child(t);
        t->push_back("parent after frame " + std::to_string(Time::FrameCount()));
        co_await child(t);  // a second child in the same chain
        t->push_back("parent done");
    };
    RoutineHandle h = host->StartRoutine(parent(&trace));
    EXPECT_EQ(trace, std::vector<std::string>{"child start"});
    Application::RunFrame();
    // All within frame 1: the first child ends, the parent resumes in the same pass, and the
    // second child takes its first step at once.
    EXPECT_EQ(trace, (std::vector<std::string>{"child start", "child end frame 1", "parent after frame 1", "child start"}));
    Application::RunFrame();
    EXPECT_EQ(trace.back(), "parent done");
    EXPECT_FALSE(h.IsRunning());
}

TEST_F(RoutineTest, StoppingParentDestroysAwaitedChild) {
    Host* host = NewHost();
    bool childReleased = false;
    auto child = [](bool* released) -> Routine {
        Sentinel guard{released};
        for (;;) co_await NextFrame();
    };
    auto parent = [child](bool* released) -> Routine { co_await child(released); };
    RoutineHandle h = host->StartRoutine(parent(&childReleased));
    Application::RunFrame();
    EXPECT_FALSE(childReleased);
    // Only the outer routine has a handle; stopping it must also destroy the child it is waiting
    // for.
    host->StopRoutine(h);
    EXPECT_TRUE(childReleased);
}

TEST_F(RoutineTest, AwaitingADoneObjectResumesOnFirstPassThatFindsItDone) {
    Host* host = NewHost();
    Flag flag;
    int resumedAt = -1;
    auto body = [](Flag* f, int* at) -> Routine {
        co_await *f;
        *at = static_cast<int>(Time::FrameCount());
    };
    host->StartRoutine(body(&flag, &resumedAt));
    Application::RunFrames(2);
    EXPECT_EQ(resumedAt, -1);
    flag.done = true;
    Application::RunFrame();
    // Frames 1 and 2 find the flag unset; it is set between frames, so frame 3 is the first to see
    // it.
    EXPECT_EQ(resumedAt, 3);

    // Already done: no suspension at all.
    int immediate = -1;
    host->StartRoutine(body(&flag, &immediate));
    EXPECT_EQ(immediate, 3);

    // A null object (a load that never started) does not hold the routine.
    bool passed = false;
    auto nullWait = [](bool* passed) -> Routine {
        const Flag* none = nullptr;
        // The pointer itself is awaited and not dereferenced, which is what allows it to be null.
        co_await none;
        *passed = true;
    };
    host->StartRoutine(nullWait(&passed));
    EXPECT_TRUE(passed);
}

TEST_F(RoutineTest, WaitsCountTheirOwnClocks) {
    Host* host = NewHost();
    // With a scale of 0, frames add nothing to scaled time, while real time still moves on.
    Time::SetTimeScale(0.0f);
    bool realtimeDone = false, scaledDone = false;
    auto realtime = [](bool* done) -> Routine {
        co_await WaitRealSeconds(0.5f);
        *done = true;
    };
    auto scaled = [](bool* done) -> Routine {
        co_await WaitSeconds(0.5f);
        *done = true;
    };
    host->StartRoutine(realtime(&realtimeDone));
    host->StartRoutine(scaled(&scaledDone));
    Application::RunFrame(0.3f);
    EXPECT_FALSE(realtimeDone);
    // Real time is now 0.3 + 0.3 = 0.6, past the 0.5 the wait asked for.
    Application::RunFrame(0.3f);
    EXPECT_TRUE(realtimeDone);
    EXPECT_FALSE(scaledDone) << "a time scale of 0 stops scaled waits";
    Time::SetTimeScale(1.0f);
    // The earlier frames counted for nothing, so this step of 0.6 has to cover the scaled wait
    // alone.
    Application::RunFrame(0.6f);
    EXPECT_TRUE(scaledDone);
}

TEST_F(RoutineTest, ExceptionReachesAwaitingRoutine) {
    Host* host = NewHost();
    std::string caught;
    auto failing = []() -> Routine {
        // Waiting one frame first makes the throw happen on a resume, when the parent is already
        // suspended on the child.
        co_await NextFrame();
        throw InvalidOperationException("child failed");
    };
    auto parent = [failing](std::string* out) -> Routine {
        try {
            co_await failing();
        } catch (const InvalidOperationException& e) {
            *out = e.what();
        }
    };
    host->StartRoutine(parent(&caught));
    Application::RunFrame();
    EXPECT_EQ(caught, "child failed");
}

TEST_F(RoutineTest, ExceptionAtTheTopIsLoggedAndEndsOnlyThatRoutine) {
    Testing::LogCapture log;
    Host* host = NewHost();
    int other = 0;
    // A bystander on the same host: 1 step at the start and 1 in the only frame give the 2 checked
    // at the end.
    host->StartRoutine(CountFrames(&other));
    auto failing = []() -> Routine {
        throw IOException("disk gone");
        // Never reached, but its presence makes the lambda a coroutine; without it the exception
        // would leave the plain call before StartRoutine was entered.
        co_return;
    };
    RoutineHandle h = host->StartRoutine(failing());
    // The routine failed in its first step, so the handle is already finished when it is returned,
    // and the exception did not escape StartRoutine.
    EXPECT_FALSE(h.IsRunning());
    EXPECT_TRUE(log.Contains("IOException: disk gone", LogType::Exception));

    auto predicateThrows = []() -> Routine {
        co_await WaitFor([]() -> bool { throw FormatException("bad predicate"); });
    };
    // The predicate throws already when first tested, inside the routine's first step.
    host->StartRoutine(predicateThrows());
    EXPECT_TRUE(log.Contains("FormatException: bad predicate", LogType::Exception));
    Application::RunFrame();
    EXPECT_EQ(other, 2);
}

TEST_F(RoutineTest, PredicateThrowingDuringThePassSurfacesInTheRoutine) {
    Host* host = NewHost();
    bool armed = false;
    std::string caught;
    auto body = [](bool* armed, std::string* out) -> Routine {
        try {
            // False when first tested, so the routine suspends. Once armed, the predicate throws
            // during a pass, and the exception must come out of this co_await for the surrounding
            // catch to see it.
            co_await WaitFor([armed]() -> bool {
                if (*armed) throw FormatException("late failure");
                return false;
            });
        } catch (const FormatException& e) {
            *out = e.what();
        }
    };
    host->StartRoutine(body(&armed, &caught));
    Application::RunFrame();
    armed = true;
    Application::RunFrame();
    EXPECT_EQ(caught, "late failure");
}

TEST_F(RoutineTest, RoutineNeverOutlivesItsOwner) {
    Host* host = NewHost();
    int steps = 0;
    bool released = false;
    RoutineHandle h = host->StartRoutine(CountFramesUntilReleased(&steps, &released));
    // Deferred destruction, so the routine still gets its step in the coming frame: 1 at the start
    // plus 1 makes the final 2.
    Destroy(host->Entity());
    Application::RunFrame();  // resumed once more, then the object goes at the frame's end
    EXPECT_TRUE(released);
    EXPECT_FALSE(h.IsRunning());
    Application::RunFrames(2);
    EXPECT_EQ(steps, 2);
}

TEST_F(RoutineTest, RoutineDestroyingItsOwnObjectEndsSafely) {
    Host* host = NewHost();
    bool released = false;
    auto body = [](Host* h, bool* released) -> Routine {
        Sentinel guard{released};
        co_await NextFrame();
        // Destroys the owner while its routine is running. The coroutine frame has to last until
        // the next co_await, and h must not be used after this call.
        DestroyNow(h->Entity());
        co_await NextFrame();
    };
    RoutineHandle handle = host->StartRoutine(body(host, &released));
    Application::RunFrame();
    EXPECT_TRUE(released);
    EXPECT_FALSE(handle.IsRunning());
    // One more frame confirms that nothing tries to resume the destroyed routine.
    Application::RunFrame();
}

}  // namespace
