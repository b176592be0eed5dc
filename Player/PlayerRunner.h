// Runs the engine the way a device does: applies the player's options to the application, runs the
// start-up stages and then the frame loop on the steady clock until the application quits, pacing
// frames to the target frame rate by sleeping (60 per second while the target is -1 or 0).
// A frame or time limit, or SIGINT/SIGTERM, asks the application to quit, so quit handlers and
// quit notifications run as on a device; a quit still held after QuitGraceSeconds ends the loop.
// Every object is destroyed (OnDestroy) before Run returns.
// Opened URLs are printed to stdout, and so is the visible UI after each frame that changed it
// (Engine::UI::TerminalView; nothing in batch mode): one line redrawn in place when stdout is a
// terminal, one line per change otherwise. CA certificates from --ca-file and from the packaged
// PackagedCaFileName are trusted beside the system's. Call once per process, from the main thread.
#pragma once

#include "Player/PlayerOptions.h"

#include <string>
#include <string_view>

namespace Velmo::Player {

// How the boot ended, asked when the player stops at its frame or time limit. The player's main
// supplies one that watches the boot component; Run alone knows nothing of the shell.
class BootWatch {
public:
    virtual ~BootWatch() = default;
    // PlayerRunner's EnteredStatus, FatalStatus or BootingStatus.
    virtual int StatusAtLimit() const = 0;
};

class PlayerRunner {
public:
    static constexpr int EnteredStatus = 0;
    static constexpr int BootingStatus = 1;
    static constexpr int UsageStatus = 2;
    static constexpr int FatalStatus = 3;
    // Trusted beside the system's CA certificates when present in the packaged data folder.
    static constexpr std::string_view PackagedCaFileName = "extra-ca-certificates.pem";
    static constexpr double DefaultFramesPerSecond = 60.0;
    static constexpr double QuitGraceSeconds = 15.0;
    // The build's scene list when nothing set one: the first scene boots the game.
    static constexpr std::string_view BootSceneName = "Boot";
    static constexpr std::string_view LobbySceneName = "Lobby";

    // The exit status: at the frame or time limit the watch's answer (0 without a watch); 0 after
    // any other quit; 2 when a data folder or the --ca-file is unusable (the reason on stderr).
    static int Run(const PlayerOptions& options, const BootWatch* watch = nullptr);

    // The folder next to the running executable, used for the default data folders.
    static std::string ExecutableDirectory();
};

}  // namespace Velmo::Player
