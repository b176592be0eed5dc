/*
 * Loads modules through LoadInTrialProcess, which does the load in a forked child, and checks the
 * kind and error text the parent gets back when the child succeeds, is refused, crashes, throws,
 * exits or hangs. The first test runs a table of such endings and then checks that nothing was
 * registered in this process. The second checks that a child ending through exit leaves this
 * process's buffered output alone.
 */
#include "Engine/Code/Internal/TrialLoad.h"

#include "Engine/Code/Reflection.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <stdexcept>
#include <string>

using Engine::Internal::LoadInTrialProcess;
using Engine::Internal::TrialLoadResult;

// The start-up misbehaviours stand in the step the child runs after opening the module: what the
// module's own constructors may do, the trial must survive the same way.
TEST(TrialLoad, TellsHowTheChildEnded) {
    Engine::Testing::TempDir dir;
    const std::string text = dir.File("notes.txt");
    std::ofstream(text) << "not a module";
    const std::string fifo = dir.File("never-written");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it waits for a writer that never comes

    // The hook runs in the child, so raising SIGSEGV or calling _exit there does not end the test
    // itself.
    const struct {
        const char* label;
        std::string path;
        std::function<void()> afterOpen;
        // Short for the fifo case alone, since that case has to wait it out: 200 ms instead of
        // TrialLoadLimit.
        std::chrono::milliseconds limit;
        TrialLoadResult::Kind kind;
        const char* error;
    } cases[] = {
        {"sound module", VELMO_HOTUPDATE_MODULE, nullptr, Engine::Internal::TrialLoadLimit,
         TrialLoadResult::Kind::Loaded, ""},
        {"not a module", text, nullptr, Engine::Internal::TrialLoadLimit, TrialLoadResult::Kind::Refused, text.c_str()},
        {"start-up that crashes", VELMO_HOTUPDATE_MODULE, [] { std::raise(SIGSEGV); },
         Engine::Internal::TrialLoadLimit, TrialLoadResult::Kind::Crashed, "ended by signal 11"},
        {"start-up that throws", VELMO_HOTUPDATE_MODULE, [] { throw std::runtime_error("no"); },
         Engine::Internal::TrialLoadLimit, TrialLoadResult::Kind::Crashed, "start-up code threw an exception"},
        {"start-up that ends the process", VELMO_HOTUPDATE_MODULE, [] { ::_exit(0); },
         Engine::Internal::TrialLoadLimit, TrialLoadResult::Kind::Crashed, "exit status 0 and no report"},
        {"load that never finishes", fifo, nullptr, std::chrono::milliseconds(200), TrialLoadResult::Kind::Crashed,
         "did not finish within 200 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TrialLoadResult result = LoadInTrialProcess(c.path, c.afterOpen, c.limit);
        EXPECT_EQ(result.kind, c.kind);
        // The expected text need only occur somewhere in the error, so the wording around it may
        // change.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }
    // What the module registered as it loaded stayed in the children.
    EXPECT_EQ(Engine::Reflection::FindAssembly("Velmo.HotUpdate"), nullptr);
}

TEST(TrialLoad, AChildEndedByExitRunsNoneOfThisProcesssExitHandlers) {
    Engine::Testing::TempDir dir;
    const std::string path = dir.File("pending.txt");
    // fork copies stdio's unflushed buffer along with the file descriptor. Were the child to run
    // exit handlers, it would flush its copy and the file would hold the line twice.
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("pending\n", file);  // still in the buffer as the child is forked
    const TrialLoadResult result = LoadInTrialProcess(VELMO_HOTUPDATE_MODULE, [] { std::exit(0); });
    EXPECT_EQ(result.kind, TrialLoadResult::Kind::Crashed);
    EXPECT_NE(result.error.find("start-up code ended the process"), std::string::npos) << result.error;
    // Closing flushes the parent's own copy, so it must come before the file is read back.
    std::fclose(file);
    std::ifstream in(path);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "pending\n");
}
