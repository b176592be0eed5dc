// velmo-player: boots the shell on the engine layer as a device would. See PlayerRunner.
#include "Player/PlayerOptions.h"
#include "Player/PlayerRunner.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    Velmo::Player::PlayerOptions options;
    std::string error;
    if (!Velmo::Player::PlayerOptions::TryParse(args, options, error)) {
        std::fprintf(stderr, "velmo-player: %s\n%s", error.c_str(), Velmo::Player::PlayerOptions::Usage);
        return 2;
    }
    return Velmo::Player::PlayerRunner::Run(options);
}
