// velmo-player's runner booted in the test's own process, as `make run` boots it: on the packaged
// and persistent folders given, for at most the seconds given, with its boot screen captured. The
// test reads the shell's static state (boot report, logs) afterwards. Once per test process: the
// game module loads once per process.
#pragma once

#include "Player/PlayerRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace Velmo::Testing {

struct InProcessBoot {
    int status = -1;     // the runner's exit status
    std::string screen;  // what it drew on standard output
};

inline InProcessBoot BootInProcess(const std::string& packaged, const std::string& persistent, double seconds,
                                   const Velmo::Player::BootWatch* watch = nullptr) {
    Velmo::Player::PlayerOptions options;
    options.packagedDataPath = packaged;
    options.persistentDataFolder = persistent;
    options.secondsLimit = seconds;
    options.gameArgs = {"velmo-player"};
    ::testing::internal::CaptureStdout();
    const int status = Velmo::Player::PlayerRunner::Run(options, watch);
    return {status, ::testing::internal::GetCapturedStdout()};
}

}  // namespace Velmo::Testing
