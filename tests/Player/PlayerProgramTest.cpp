// velmo-player as a program: what --help and bad options print, on which stream, with which status.
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// What one run left behind. The status is -1 when the shell that ran the command did not exit
// normally, which cannot be confused with a real exit status of 0 to 255.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built player with arguments that need no quoting.
Outcome RunPlayer(const std::string& arguments) {
    Engine::Testing::TempDir dir;
    // The arguments go to the shell as they are, so one string may hold several options, and a
    // caller quotes its own paths. Standard input is /dev/null, so the player cannot wait for a
    // terminal.
    const std::string command = std::string("'") + VELMO_PLAYER_PROGRAM + "' " + arguments + " >'" +
                                dir.File("out") + "' 2>'" + dir.File("err") + "' </dev/null";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    // std::system returns a wait status, not the exit status itself, so the macros have to unpack
    // it.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = Engine::Testing::ReadWholeFile(dir.File("out"));
    outcome.err = Engine::Testing::ReadWholeFile(dir.File("err"));
    return outcome;
}

TEST(PlayerProgram, HelpPrintsTheUsageOnStdoutAndBootsNothing) {
    for (const char* option : {"--help", "-h", "--frames 5 --help"}) {
        SCOPED_TRACE(option);
        Outcome run = RunPlayer(option);
        EXPECT_EQ(run.status, 0);
        // With a start position of 0, rfind can match only at the beginning, so this checks that
        // the output starts with the usage.
        EXPECT_EQ(run.out.rfind("usage: velmo-player", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("Exit status"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
}

TEST(PlayerProgram, BadOptionsExitWithTwoAndTheUsageOnStderr) {
    Engine::Testing::TempDir dir;
    // Both folders are given properly, so the row's own option is what gets refused. It comes
    // last, which leaves a bare --ca-file with no value to take.
    const std::string folders = "--persistent-data '" + dir.File("p") + "' --packaged-data '" + dir.Path() + "' ";
    struct Case {
        std::string arguments;
        const char* reason;
    };
    const Case cases[] = {
        {"--frames 0", "--frames needs a positive whole number"},
        {"--platform ios", "unknown platform 'ios'"},
        {"--ca-file", "option --ca-file needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run = RunPlayer(folders + c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage: velmo-player"), std::string::npos);
    }

    // An unreadable CA file stops the player before it boots.
    Outcome run = RunPlayer(folders + "--frames 1 --ca-file '" + dir.File("absent.pem") + "'");
    // The option itself is well formed, yet a file that cannot be read ends with the same status
    // as a bad option. The frame limit bounds the run if it boots after all.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot read CA certificate file"), std::string::npos) << run.err;
}

TEST(PlayerProgram, UnusablePackagedCaFileIsLoggedAndTheBootGoesOnWithTheSystemStore) {
    Engine::Testing::TempDir dir;
    const std::string packaged = dir.File("extra-ca-certificates.pem");
    // No --ca-file is passed below: the player finds this file by its name in the packaged folder.
    // An unusable one is only logged, while a file named by the option stops the start.
    std::ofstream(packaged) << "not a certificate\n";
    Outcome run = RunPlayer("--persistent-data '" + dir.File("p") + "' --packaged-data '" + dir.Path() + "' --frames 2");
    // Stopped by the frame limit while booting: the file refused nothing but itself.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("[Player] no certificate in CA certificate file " + packaged), std::string::npos) << run.err;
}

}  // namespace
