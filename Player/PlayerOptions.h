// The player's own command-line options and the game's share of the command line.
// Engine options may stand anywhere; "--" ends them. Everything else goes to the game in order,
// after the program path (element 0), exactly as the game's command line must look.
#pragma once

#include "Engine/Core/Application.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Velmo::Player {

struct PlayerOptions {
    std::string persistentDataFolder;  // "" = the default beside the executable
    std::string packagedDataPath;    // "" = the default beside the executable
    Engine::Platform platform = Engine::Platform::Android;
    bool batchMode = false;
    std::optional<std::int64_t> frameLimit;
    std::optional<double> secondsLimit;
    std::string appVersion;  // "" = the build's version
    // A PEM file of CA certificates trusted beside the system's; "" = none.
    std::string caFile;
    bool help = false;
    std::vector<std::string> gameArgs;

    static constexpr const char* Usage =
        "usage: velmo-player [--persistent-data DIR] [--packaged-data DIR] [--platform android|linux|webgl]\n"
        "                    [--batchmode] [--frames N] [--seconds S] [--app-version TEXT] [--ca-file PEM]\n"
        "                    [--] [game arguments...]\n"
        "       velmo-player --help\n"
        "\n"
        "Boots the game from the packaged data folder as a device would.\n"
        "  --persistent-data DIR  writable data folder (default: persistent/ beside the program)\n"
        "  --packaged-data DIR    read-only packaged data folder (default: package/ beside the program)\n"
        "  --platform NAME        platform the shell believes it runs on (default: android)\n"
        "  --batchmode            run headless, as a dedicated server does: no screen output\n"
        "  --frames N             stop after N frames\n"
        "  --seconds S            stop after S seconds\n"
        "  --app-version TEXT     application version (default: the build's)\n"
        "  --ca-file PEM          also trust the CA certificates in this PEM file (as does\n"
        "                         extra-ca-certificates.pem in the packaged data folder)\n"
        "  --help, -h             print this text and exit\n"
        "Everything else, and everything after \"--\", is the game's command line.\n"
        "\n"
        "Exit status when stopped by --frames or --seconds: 0 the game was entered, 3 the boot stopped\n"
        "on a fatal error, 1 the boot was still under way. 2: bad options or unusable data folders.\n"
        "Any other end (a quit, Ctrl+C) exits with 0.\n";

    // --help or -h sets help; the other options are still read.
    // False with an error text for an unknown platform, a missing or malformed value, or a
    // non-positive limit. argv[0] is the program path.
    static bool TryParse(const std::vector<std::string>& argv, PlayerOptions& out, std::string& error);
};

}  // namespace Velmo::Player
