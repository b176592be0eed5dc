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
    std::vector<std::string> gameArgs;

    static constexpr const char* Usage =
        "usage: velmo-player [--persistent-data DIR] [--packaged-data DIR] [--platform android|linux|webgl]\n"
        "                    [--batchmode] [--frames N] [--seconds S] [--app-version TEXT] [--] [game arguments...]\n";

    // False with an error text for an unknown platform, a missing or malformed value, or a
    // non-positive limit. argv[0] is the program path.
    static bool TryParse(const std::vector<std::string>& argv, PlayerOptions& out, std::string& error);
};

}  // namespace Velmo::Player
