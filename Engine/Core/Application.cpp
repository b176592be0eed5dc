/*
 * Holds the process-wide application state and drives everything that runs per frame, at start-up
 * and at exit. The state and the hook list sit behind function-local statics, so hooks can
 * register during static initialisation. RunStartup has to come before the first frame on the
 * steady clock, because it sets the time from which that frame's delta is measured. Both RunFrame
 * overloads end in Frame, which rejects nested calls and handles a deferred quit last. Callbacks
 * made directly from here go through Guarded, so an exception in one is logged and the next still
 * runs.
 */
#include "Engine/Core/Application.h"

#include "Engine/Core/Internal/FrameClock.h"
#include "Engine/Log/Internal/LoggedCall.h"
#include "Engine/Log/Log.h"
#include "Engine/Net/WebRequest.h"
#include "Engine/Objects/Internal/ObjectAccess.h"
#include "Engine/Objects/Internal/SceneManagerAccess.h"
#include "Engine/Routines/Internal/RoutineScheduler.h"

#include <utility>

namespace Engine {

namespace {

constexpr double ManualFrameStepSeconds = 1.0 / 60.0;

struct HookEntry {
    StartupStage stage;
    Application::StartupHook hook;
    const char* name;
};

// Filled during static initialisation by ENGINE_STARTUP_HOOK, so it must exist before anything
// else and is never destroyed.
std::vector<HookEntry>& Hooks() {
    static auto* hooks = new std::vector<HookEntry>();
    return *hooks;
}

struct QuitHandler {
    EventToken token;
    std::function<bool()> handler;
};

struct AppState {
    Platform platform = Platform::Android;
    bool batchMode = false;
    std::vector<std::string> args;
    int targetFrameRate = -1;
    std::string version;
    std::string persistentDataFolder;
    std::string packagedDataFolder;
    bool playing = true;
    bool editor = false;
    bool developmentBuild = false;
    std::vector<std::string> openedUrls;
    Event<const std::string&> urlOpened;

    std::vector<QuitHandler> wantsToQuit;
    // Incremented before use, so the first token handed out is 1.
    EventToken lastQuitToken = 0;
    Event<> quitting;
    bool quitting_ = false;
    bool quitRequested = false;
    bool inFrame = false;

    bool paused = false;
    bool focused = true;
    Event<bool> pausedEvent;
    Event<bool> focusEvent;

    // Real time at which the last frame began; RunFrame() subtracts it from the current time to
    // get the delta.
    double lastFrameRealtime = 0.0;
};

AppState& State() {
    // Never deleted, so code running in static destructors can still reach it.
    static AppState* state = new AppState();
    return *state;
}

template <typename F>
void Guarded(F&& f) {
    Internal::CallLoggingExceptions(std::forward<F>(f), "Exception: an engine callback threw an exception of unknown type");
}

// Runs one stage's hooks in registration order. Each stage takes a fresh copy, so a hook added
// during a stage runs if it belongs to a later stage, but is missed by the pass in progress.
void RunStage(StartupStage stage) {
    // A copy: a hook may (in tests) register another hook.
    std::vector<HookEntry> hooks = Hooks();
    for (const HookEntry& entry : hooks)
        if (entry.stage == stage) Guarded(entry.hook);
}

void ProcessQuit() {
    AppState& s = State();
    s.quitRequested = false;
    if (s.quitting_) return;
    // Every handler hears the request, so each holder can start its own flush.
    std::vector<QuitHandler> handlers = s.wantsToQuit;
    // Answers are combined without stopping early: true, false, true leaves allowed at false, yet
    // the third handler is still called. The copied list also lets a handler add or remove
    // handlers while the loop runs.
    bool allowed = true;
    for (const QuitHandler& h : handlers) {
        // Starts as true, so a handler that throws counts as agreeing and cannot block the quit.
        bool answer = true;
        Guarded([&] { answer = h.handler(); });
        allowed = allowed && answer;
    }
    if (!allowed) return;
    // Set before the broadcast, so IsQuitting() is already true inside OnQuit and Quitting()
    // handlers, and a further Quit() from them returns at once.
    s.quitting_ = true;
    Internal::ObjectAccess::BroadcastQuit();
    Guarded([&] { s.quitting.Invoke(); });
}

void Frame(double unscaledDelta) {
    AppState& s = State();
    if (s.inFrame) {
        // A frame run from inside a frame would resume and update everything re-entrantly.
        Log::Error("[Application] RunFrame called from inside a frame; ignored");
        return;
    }
    s.inFrame = true;
    Internal::FrameClock::BeginFrame(unscaledDelta);
    // Taken at the frame's start, so the frame's own work counts towards the next delta: with
    // starts at 10.000 and 10.016 s, the delta is 0.016 s however long the first frame worked.
    s.lastFrameRealtime = Internal::FrameClock::Realtime();
    // Comes before the routines resume, so a routine waiting on a request sees its completion in
    // this same frame.
    Guarded([] { WebRequest::PollAll(); });
    Internal::RoutineScheduler::ResumeDue();
    Internal::ObjectAccess::StartAndUpdate();
    Internal::ObjectAccess::ProcessPendingDestroys();
    Internal::SceneManagerAccess::ProcessLoads();
    Internal::ObjectAccess::ProcessPendingDestroys();
    s.inFrame = false;
    if (s.quitRequested) ProcessQuit();
}

}  // namespace

bool Application::RegisterStartupHook(StartupStage stage, StartupHook hook, const char* name) {
    // A null hook is dropped, but the caller still gets true.
    if (hook) Hooks().push_back(HookEntry{stage, hook, name});
    return true;
}

void Application::RunStartup() {
    AppState& s = State();
    // Cleared so that a second start-up in the same process can be quit again; Quit() does nothing
    // while quitting_ is set.
    s.quitting_ = false;
    s.quitRequested = false;
    RunStage(StartupStage::Registration);
    RunStage(StartupStage::CodeLoaded);
    Internal::SceneManagerAccess::BeginFirstScene();
    RunStage(StartupStage::BeforeFirstScene);
    Internal::SceneManagerAccess::FinishFirstScene();
    RunStage(StartupStage::AfterFirstScene);
    // Restarts the measurement after loading, so a start-up of three seconds does not show up as a
    // three-second first delta.
    s.lastFrameRealtime = Internal::FrameClock::Realtime();
}

void Application::RunFrame() {
    if (Internal::FrameClock::IsManual()) {
        RunFrame(static_cast<float>(ManualFrameStepSeconds));
        return;
    }
    double now = Internal::FrameClock::Realtime();
    Frame(now - State().lastFrameRealtime);
}

void Application::RunFrame(float deltaSeconds) {
    // Zero, negative and NaN inputs all fail the comparison and become a delta of 0.
    double delta = deltaSeconds > 0.0f ? deltaSeconds : 0.0;
    // Frame refuses a nested call, so the clock must not move for it either.
    if (!State().inFrame) Internal::FrameClock::AdvanceManual(delta);
    Frame(delta);
}

void Application::RunFrames(int count) {
    // A quit accepted along the way does not shorten the loop; a zero or negative count runs
    // nothing.
    for (int i = 0; i < count; ++i) RunFrame();
}

void Application::UseManualClock(bool manual) {
    if (manual == Internal::FrameClock::IsManual()) return;
    Internal::FrameClock::SetManual(manual);
    // A time read from the previous clock cannot be subtracted from one read from the new clock,
    // so the base is taken again.
    State().lastFrameRealtime = Internal::FrameClock::Realtime();
}

bool Application::IsManualClock() { return Internal::FrameClock::IsManual(); }

void Application::Quit() {
    AppState& s = State();
    if (s.quitting_) return;
    if (s.inFrame) {
        s.quitRequested = true;
        return;
    }
    ProcessQuit();
}

bool Application::IsQuitting() { return State().quitting_; }

EventToken Application::AddWantsToQuit(std::function<bool()> handler) {
    AppState& s = State();
    EventToken token = ++s.lastQuitToken;
    // An empty handler is not stored, though its token is still valid to pass to
    // RemoveWantsToQuit, which then finds nothing to erase.
    if (handler) s.wantsToQuit.push_back(QuitHandler{token, std::move(handler)});
    return token;
}

void Application::RemoveWantsToQuit(EventToken token) {
    std::erase_if(State().wantsToQuit, [token](const QuitHandler& h) { return h.token == token; });
}

Event<>& Application::Quitting() { return State().quitting; }

void Application::SetPaused(bool paused) {
    AppState& s = State();
    // Stored first, so IsPaused() already gives the new value in component callbacks and event
    // handlers.
    s.paused = paused;
    Internal::ObjectAccess::BroadcastPause(paused);
    Guarded([&] { s.pausedEvent.Invoke(paused); });
}

void Application::SetFocused(bool focused) {
    AppState& s = State();
    s.focused = focused;
    Internal::ObjectAccess::BroadcastFocus(focused);
    Guarded([&] { s.focusEvent.Invoke(focused); });
}

bool Application::IsPaused() { return State().paused; }
bool Application::IsFocused() { return State().focused; }
Event<bool>& Application::Paused() { return State().pausedEvent; }
Event<bool>& Application::FocusChanged() { return State().focusEvent; }

Platform Application::Platform() { return State().platform; }
void Application::SetPlatform(Engine::Platform platform) { State().platform = platform; }
bool Application::IsBatchMode() { return State().batchMode; }
void Application::SetBatchMode(bool batchMode) { State().batchMode = batchMode; }
const std::vector<std::string>& Application::CommandLineArgs() { return State().args; }
void Application::SetCommandLineArgs(std::vector<std::string> args) { State().args = std::move(args); }
int Application::TargetFrameRate() { return State().targetFrameRate; }
void Application::SetTargetFrameRate(int framesPerSecond) { State().targetFrameRate = framesPerSecond; }
const std::string& Application::Version() { return State().version; }
void Application::SetVersion(std::string version) { State().version = std::move(version); }
const std::string& Application::PersistentDataFolder() { return State().persistentDataFolder; }
void Application::SetPersistentDataFolder(std::string path) { State().persistentDataFolder = std::move(path); }
const std::string& Application::PackagedDataFolder() { return State().packagedDataFolder; }
void Application::SetPackagedDataFolder(std::string path) { State().packagedDataFolder = std::move(path); }
bool Application::IsPlaying() { return State().playing; }
void Application::SetPlaying(bool playing) { State().playing = playing; }
bool Application::IsEditor() { return State().editor; }
void Application::SetEditor(bool editor) { State().editor = editor; }
bool Application::IsDevelopmentBuild() { return State().developmentBuild; }
void Application::SetDevelopmentBuild(bool development) { State().developmentBuild = development; }

void Application::OpenURL(std::string url) {
    AppState& s = State();
    s.openedUrls.push_back(url);
    // Passes the local url, not the stored element: a handler that calls OpenURL again may make
    // the vector reallocate, which would leave a reference into it dangling.
    Guarded([&] { s.urlOpened.Invoke(url); });
}

const std::vector<std::string>& Application::OpenedUrls() { return State().openedUrls; }
Event<const std::string&>& Application::UrlOpened() { return State().urlOpened; }

namespace {

// Routines stop before objects are destroyed, so none is left waiting to resume on a destroyed
// object.
void TearDownWorld() {
    Internal::RoutineScheduler::StopAll();
    Internal::ObjectAccess::DestroyAll();
    Internal::SceneManagerAccess::Reset();
    Internal::RoutineScheduler::StopAll();  // routines started from OnDestroy
}

}  // namespace

void Application::Shutdown() {
    TearDownWorld();
    // Last: what the world's destructors released is gone already; what static state still holds
    // in flight (a telemetry send, say) is aborted here rather than left running into the exit.
    WebRequest::ShutdownAll();
}

void Application::ResetForTests() {
    AppState& s = State();
    // Requests held by static state stay in flight, as a second start-up run would find them.
    TearDownWorld();
    Internal::FrameClock::Reset();
    s.quitting_ = false;
    s.quitRequested = false;
    // Without this, a reset made from inside a frame would have the next frame refused as nested.
    s.inFrame = false;
    s.paused = false;
    s.focused = true;
    s.openedUrls.clear();
    s.lastFrameRealtime = 0.0;
}

}  // namespace Engine
