/*
 * Splits the command line between the player and the game in one pass from left to right. Options
 * the player knows fill a local PlayerOptions, with TakeValue consuming the word after an option
 * that needs one; an unknown word goes to the game's arguments. The result moves to the caller
 * after the last word has passed, so a failed parse leaves the caller's options as they were and
 * sets the error text.
 */
#include "Player/PlayerOptions.h"

#include "Engine/Util/Text.h"

#include <cmath>

namespace Velmo::Player {

namespace {

// Moves i onto the value, so the caller's loop steps past it. The next word is taken whatever it
// looks like: in "--app-version --batchmode" the version becomes "--batchmode" and batch mode
// stays off.
bool TakeValue(const std::vector<std::string>& argv, std::size_t& i, std::string& value, std::string& error) {
    if (i + 1 >= argv.size()) {
        error = "option " + argv[i] + " needs a value";
        return false;
    }
    value = argv[++i];
    return true;
}

}  // namespace

bool PlayerOptions::TryParse(const std::vector<std::string>& argv, PlayerOptions& out, std::string& error) {
    PlayerOptions parsed;
    parsed.gameArgs.push_back(argv.empty() ? std::string("velmo-player") : argv[0]);
    bool engineOptions = true;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // After the first "--" no word is read as an option: "-- --frames 5" gives the game both
        // "--frames" and "5", and a second "--" reaches the game too.
        if (!engineOptions) {
            parsed.gameArgs.push_back(arg);
            continue;
        }
        std::string value;
        if (arg == "--") {
            engineOptions = false;
        } else if (arg == "--persistent-data") {
            if (!TakeValue(argv, i, parsed.persistentDataFolder, error)) return false;
            // Refused because an empty text in this field stands for the default folder.
            if (parsed.persistentDataFolder.empty()) return error = "--persistent-data needs a folder", false;
        } else if (arg == "--packaged-data") {
            if (!TakeValue(argv, i, parsed.packagedDataPath, error)) return false;
            if (parsed.packagedDataPath.empty()) return error = "--packaged-data needs a folder", false;
        } else if (arg == "--platform") {
            if (!TakeValue(argv, i, value, error)) return false;
            if (value == "android")
                parsed.platform = Engine::Platform::Android;
            else if (value == "linux")
                parsed.platform = Engine::Platform::Linux;
            else if (value == "webgl")
                parsed.platform = Engine::Platform::WebPlayer;
            else
                return error = "unknown platform '" + value + "' (android, linux or webgl)", false;
        } else if (arg == "--batchmode") {
            parsed.batchMode = true;
        } else if (arg == "--frames") {
            if (!TakeValue(argv, i, value, error)) return false;
            std::int64_t frames = 0;
            if (!Engine::Text::TryParseInt64(value, frames) || frames <= 0)
                return error = "--frames needs a positive whole number, not '" + value + "'", false;
            parsed.frameLimit = frames;
        } else if (arg == "--seconds") {
            if (!TakeValue(argv, i, value, error)) return false;
            double seconds = 0.0;
            // The finite check turns away infinity and NaN; NaN would slip by the test against
            // 0.0, since comparisons with it are false.
            if (!Engine::Text::TryParseDouble(value, seconds) || !std::isfinite(seconds) || seconds <= 0.0)
                return error = "--seconds needs a positive number, not '" + value + "'", false;
            parsed.secondsLimit = seconds;
        } else if (arg == "--app-version") {
            if (!TakeValue(argv, i, parsed.appVersion, error)) return false;
        } else if (arg == "--ca-file") {
            if (!TakeValue(argv, i, parsed.caFile, error)) return false;
            if (parsed.caFile.empty()) return error = "--ca-file needs a file", false;
        } else if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else {
            parsed.gameArgs.push_back(arg);
        }
    }
    out = std::move(parsed);
    return true;
}

}  // namespace Velmo::Player
