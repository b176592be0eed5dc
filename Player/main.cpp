// velmo-player: boots the shell on the engine layer as a device would. See PlayerRunner.
#include "Player/BootOutcomeWatch.h"
#include "Player/PlayerOptions.h"
#include "Player/PlayerRunner.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using Velmo::Player::PlayerOptions;
    using Velmo::Player::PlayerRunner;
    std::vector<std::string> args(argv, argv + argc);
    PlayerOptions options;
    std::string error;
    if (!PlayerOptions::TryParse(args, options, error)) {
        std::fprintf(stderr, "velmo-player: %s\n%s", error.c_str(), PlayerOptions::Usage);
        return PlayerRunner::UsageStatus;
    }
    // Checked after a successful parse, so "--help --frames x" still ends as a usage error with
    // status 2.
    if (options.help) {
        std::fputs(PlayerOptions::Usage, stdout);
        return 0;
    }
    // Declared outside Run so that it outlives the whole loop: Run keeps just a pointer and asks
    // it for the status at the end.
    Velmo::Player::BootOutcomeWatch watch;
    return PlayerRunner::Run(options, &watch);
}
