/*
 * Turns parsed options into a running engine and an exit status. Run checks the folders and
 * certificate files first and returns before it configures Application if one is unusable; then it
 * describes the device, installs the signal handlers and starts the engine. Each pass of the loop
 * checks limits and quitting, runs a frame, presents the screen and sleeps. The signal handler
 * shares one flag with the loop, which does the actual quitting.
 */
#include "Player/PlayerRunner.h"

#include "Engine/Core/Time.h"
#include "Engine/Log/Log.h"
#include "Engine/Net/WebRequest.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/UI/TerminalView.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>

#ifndef VELMO_APP_VERSION
#define VELMO_APP_VERSION "1.0.0"
#endif

namespace Velmo::Player {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Written in a signal handler, which may touch little more than a lock-free atomic; the quit
// itself waits for the loop's next pass.
std::atomic<bool> signalled{false};

extern "C" void OnSignal(int) { signalled = true; }

// Gives an absolute path without a trailing slash, except for the root: "data/" in /srv becomes
// "/srv/data", while "/" stays. The error_code overloads report failure without throwing, and a
// folder that could not be resolved or created is caught by the directory check, so that one test
// decides.
bool PrepareFolder(const std::string& given, const char* fallbackName, bool create, std::string& out) {
    fs::path path = given.empty() ? fs::path(PlayerRunner::ExecutableDirectory()) / fallbackName : fs::path(given);
    std::error_code ec;
    path = fs::absolute(path, ec).lexically_normal();
    if (create) fs::create_directories(path, ec);
    if (!fs::is_directory(path, ec)) {
        std::fprintf(stderr, "velmo-player: %s folder is not a directory: %s\n",
                     create ? "persistent data" : "packaged data", path.string().c_str());
        return false;
    }
    std::string text = path.string();
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    out = std::move(text);
    return true;
}

// The option's file must load; a packaged file that does not is logged and the system's store
// alone is used, as without one.
bool TrustCaFiles(const std::string& optionFile, const std::string& packaged) {
    std::string error;
    if (!optionFile.empty() && !Engine::WebRequest::TrustExtraCaCertificates(optionFile, error)) {
        std::fprintf(stderr, "velmo-player: %s\n", error.c_str());
        return false;
    }
    const fs::path packagedFile = fs::path(packaged) / PlayerRunner::PackagedCaFileName;
    std::error_code ec;
    if (fs::exists(packagedFile, ec) && !Engine::WebRequest::TrustExtraCaCertificates(packagedFile.string(), error))
        Engine::Log::Error("[Player] " + error);
    return true;
}

double FrameInterval() {
    // Asked anew for each frame, so a changed target takes effect with the next one: 30 gives 1/30
    // s between frames.
    int target = Engine::Application::TargetFrameRate();
    return 1.0 / (target > 0 ? static_cast<double>(target) : PlayerRunner::DefaultFramesPerSecond);
}

}  // namespace

std::string PlayerRunner::ExecutableDirectory() {
    std::error_code ec;
    // On Linux this link names the running program; if it cannot be read, the current directory
    // stands in.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec).string() : exe.parent_path().string();
}

int PlayerRunner::Run(const PlayerOptions& options, const BootWatch* watch) {
    using Engine::Application;
    std::string persistent, packaged;
    if (!PrepareFolder(options.persistentDataFolder, "persistent", true, persistent)) return UsageStatus;
    if (!PrepareFolder(options.packagedDataPath, "package", false, packaged)) return UsageStatus;
    if (!TrustCaFiles(options.caFile, packaged)) return UsageStatus;

    // The device must be fully described before RunStartup, since the start-up stages and the
    // first scene may already read these settings.
    Application::UseManualClock(false);
    Application::SetPersistentDataFolder(persistent);
    Application::SetPackagedDataFolder(packaged);
    Application::SetPlatform(options.platform);
    Application::SetBatchMode(options.batchMode);
    Application::SetCommandLineArgs(options.gameArgs);
    Application::SetVersion(options.appVersion.empty() ? std::string(VELMO_APP_VERSION) : options.appVersion);
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    Engine::UI::TerminalView screen(std::cout, terminal ? Engine::UI::TerminalView::Mode::InPlace
                                                        : Engine::UI::TerminalView::Mode::LineByLine);
    Engine::EventToken urlToken = Application::UrlOpened().Subscribe(
        [&screen](const std::string& url) { screen.WriteLine("OpenURL: " + url); });

    // The build's scene list: the boot scene, then the lobby, which loads from the list once the
    // game module's entry has made it buildable (a test may have set a list of its own).
    if (Engine::SceneManager::SceneCountInBuildSettings() == 0)
        Engine::SceneManager::SetBuildScenes({std::string(BootSceneName), std::string(LobbySceneName)});

    // Cleared before the handlers go in; clearing it afterwards could erase a signal that had just
    // arrived. A signal during start-up is thus still seen by the loop's first pass.
    signalled = false;
    auto previousInt = std::signal(SIGINT, OnSignal);
    auto previousTerm = std::signal(SIGTERM, OnSignal);

    Application::RunStartup();

    const Clock::time_point started = Clock::now();
    Clock::time_point nextFrame = started;
    std::optional<Clock::time_point> quitAskedAt;
    std::int64_t frames = 0;
    bool stoppedAtLimit = false;
    while (!Application::IsQuitting()) {
        // Tested before the frame: with --frames 3 the passes at 0, 1 and 2 run a frame and the
        // pass at 3 asks to quit. The seconds count from the end of start-up.
        bool limitReached = (options.frameLimit && frames >= *options.frameLimit) ||
                            (options.secondsLimit &&
                             std::chrono::duration<double>(Clock::now() - started).count() >= *options.secondsLimit);
        // The quit is asked for once; if it is refused, later passes keep running frames until it
        // goes through or the grace period ends. A signal seen together with a limit takes
        // precedence, so that run exits with 0 and the watch is not asked.
        if ((limitReached || signalled) && !quitAskedAt) {
            quitAskedAt = Clock::now();
            stoppedAtLimit = limitReached && !signalled;
            Application::Quit();
            if (Application::IsQuitting()) break;
        }
        if (quitAskedAt) {
            if (std::chrono::duration<double>(Clock::now() - *quitAskedAt).count() >= QuitGraceSeconds) {
                Engine::Log::Warning("[Player] quit still refused after " + std::to_string(QuitGraceSeconds) +
                                     " s; leaving anyway");
                break;
            }
            // A holder that refused (a flush under way) quits the application itself when done.
        }
        Application::RunFrame();
        screen.Present();
        ++frames;

        // Sleep to the next frame's moment; after a long frame start afresh instead of racing to
        // catch up.
        nextFrame += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(FrameInterval()));
        Clock::time_point now = Clock::now();
        // At 60 per second a 10 ms frame leaves about 6.7 ms to sleep. A 50 ms frame ends about 33
        // ms late, so the schedule restarts from now.
        if (nextFrame > now)
            std::this_thread::sleep_until(nextFrame);
        else
            nextFrame = now;
    }

    // Read before Shutdown, so that nothing running while the objects are destroyed can change the
    // answer.
    const int status = stoppedAtLimit && watch ? watch->StatusAtLimit() : EnteredStatus;
    Application::Shutdown();
    screen.Finish();
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    // The subscribed lambda holds a reference to the local screen, so it must be gone before Run
    // returns.
    Application::UrlOpened().Unsubscribe(urlToken);
    return status;
}

}  // namespace Velmo::Player
