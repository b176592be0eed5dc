// Engine::Application: the process-wide application layer — start-up stages and their hooks, the
// frame loop, pause/focus/quit notifications, quit requests, and the settings the player's command
// line and tests provide (platform, batch mode, arguments, frame rate, version, data folders).
// Main thread only. Every setter exists so the player and tests can describe the device; the
// shell itself only reads them.
//
// Frame order, fixed because callers rely on "in the same frame" steps (RunFrame):
//   1. advance the clocks (frame count, scaled and unscaled delta and time, real time);
//   2. poll web requests (WebRequest::PollAll);
//   3. resume step routines that are due;
//   4. start components that have not started yet, then call Update of active, enabled ones;
//   5. process pending destroys, then pending scene loads (and the destroys they cause);
//   6. process a quit request made during the frame.
#pragma once

#include "Engine/Util/Event.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

enum class Platform { Android, Linux, WebPlayer, Windows };

// Start-up stages, in the order RunStartup runs them. Hooks within one stage run in no promised order.
enum class StartupStage { Registration, CodeLoaded, BeforeFirstScene, AfterFirstScene };

class Application {
public:
    using StartupHook = void (*)();

    // --- start-up -------------------------------------------------------------------------
    // Registers a hook; normally called through ENGINE_STARTUP_HOOK during static initialisation.
    // Returns true so it can initialise a static. Registered hooks survive ResetForTests.
    static bool RegisterStartupHook(StartupStage stage, StartupHook hook, const char* name);
    // Runs the four stages around the first scene load: registration, after-assemblies-loaded;
    // then the first scene of the build list (an empty "Untitled" scene when the list is empty)
    // becomes the active scene, not yet loaded, so objects the before-scene-load hooks create
    // belong to it; then before-scene-load; then the scene is built, all its components wake and
    // SceneLoaded is raised; then after-scene-load. A second run replaces the loaded scenes as a
    // single-mode load does. A hook that throws is logged as an exception and the others still run.
    static void RunStartup();

    // --- frame loop -----------------------------------------------------------------------
    // One frame on the current clock: the steady clock, or the manual clock's default step.
    static void RunFrame();
    // One frame whose unscaled delta is exactly deltaSeconds; with the manual clock the real time
    // since start-up advances by the same amount.
    static void RunFrame(float deltaSeconds);
    static void RunFrames(int count);
    // Switches to a clock that only moves when frames run (tests). The default step of RunFrame()
    // is then 1/60 s.
    static void UseManualClock(bool manual = true);
    static bool IsManualClock();

    // --- quit -----------------------------------------------------------------------------
    // Requests a quit. Inside a frame it is processed at the frame's end, outside one at once:
    // every quit-request handler is asked (in registration order); if any refuses, the request is
    // dropped. Otherwise OnQuit reaches every awake component, Quitting() is raised and
    // IsQuitting() becomes true; the player then leaves its loop.
    static void Quit();
    static bool IsQuitting();
    // A handler answers whether a requested quit may go ahead.
    static EventToken AddWantsToQuit(std::function<bool()> handler);
    static void RemoveWantsToQuit(EventToken token);
    static Event<>& Quitting();

    // --- pause and focus ------------------------------------------------------------------
    // Delivers OnPause / OnFocusChanged to every awake component, then raises the
    // event. Delivered on every call, even when the value does not change.
    static void SetPaused(bool paused);
    static void SetFocused(bool focused);
    static bool IsPaused();
    static bool IsFocused();
    static Event<bool>& Paused();
    static Event<bool>& FocusChanged();

    // --- settings ---------------------------------------------------------------------------
    static Engine::Platform Platform();  // default Android, the build the shell is written for
    static void SetPlatform(Engine::Platform platform);
    static bool IsBatchMode();
    static void SetBatchMode(bool batchMode);
    // The game's command line; element 0 is the program path.
    static const std::vector<std::string>& CommandLineArgs();
    static void SetCommandLineArgs(std::vector<std::string> args);
    // -1 = the platform's default pacing (the player then paces at 60).
    static int TargetFrameRate();
    static void SetTargetFrameRate(int framesPerSecond);
    static const std::string& Version();
    static void SetVersion(std::string version);
    // Writable folder kept across launches, and the packaged read-only data folder.
    static const std::string& PersistentDataFolder();
    static void SetPersistentDataFolder(std::string path);
    static const std::string& PackagedDataFolder();
    static void SetPackagedDataFolder(std::string path);
    static bool IsPlaying();  // default true
    static void SetPlaying(bool playing);
    static bool IsEditor();  // default false
    static void SetEditor(bool editor);
    static bool IsDevelopmentBuild();  // default false
    static void SetDevelopmentBuild(bool development);

    // Opens a URL in the system browser: here it is recorded and UrlOpened() is raised.
    static void OpenURL(std::string url);
    static const std::vector<std::string>& OpenedUrls();
    static Event<const std::string&>& UrlOpened();

    // Tears the world down once the loop has ended, as a device does at exit: every routine stops
    // and every object is destroyed (OnDestroy), without scene notifications; then every web
    // request still in flight is aborted and the transfer library released. The player calls it
    // before leaving.
    static void Shutdown();

    // Destroys every object and scene (components get OnDestroy; no scene notifications), stops
    // every routine, drops pending loads, destroys and quit requests, and restarts the clocks and
    // frame count; IsQuitting, paused and focus return to their initial values. Kept: settings,
    // subscriptions, quit-request handlers, registered hooks, scene builders and the build list —
    // what a second start-up run in the same process would find.
    static void ResetForTests();
};

}  // namespace Engine

// Declares a private static start-up hook inside a class:  ENGINE_STARTUP_HOOK_DECL(Install);
// The nested struct it declares is what lets ENGINE_STARTUP_HOOK reach the private method.
#define ENGINE_STARTUP_HOOK_DECL(Method) \
    static void Method();                \
    struct EngineStartupHook_##Method

// Registers Class::Method for a stage; write it in the .cpp next to the method's definition:
//   ENGINE_STARTUP_HOOK(ClientLogBuffer, Install, StartupStage::BeforeFirstScene);
// The stage may be written with or without the Engine:: qualification.
#define ENGINE_STARTUP_HOOK(Class, Method, Stage)                                              \
    struct Class::EngineStartupHook_##Method {                                                 \
        static const bool registered;                                                          \
    };                                                                                         \
    const bool Class::EngineStartupHook_##Method::registered =                                 \
        ::Engine::Application::RegisterStartupHook(                                            \
            [] {                                                                               \
                using ::Engine::StartupStage;                                                  \
                return Stage;                                                                  \
            }(),                                                                               \
            &Class::Method, #Class "::" #Method)
