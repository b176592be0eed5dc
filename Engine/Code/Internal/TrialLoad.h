// A trial load of a module in a throw-away child process, before the code runtime loads it for real:
// whatever the dynamic loader or the module's start-up code does to a process, it does to the child.
// The child (fork) silences the engine log, sends its output to /dev/null, makes no core file,
// takes the default action for crash signals, opens the module with dlopen and reports over a pipe,
// then ends with _exit (also when the module's start-up calls exit), so none of this process's exit
// handlers, destructors or stdio flushes run in it.
// The module's static constructors run in the child only: what they register stays in its memory.
//
// Forking a process with other threads copies only the calling one; the child calls nothing but
// the loader, so a loader lock held by another thread at that moment would leave it waiting, and
// the time limit ends such a child as it ends one whose start-up never returns. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace Engine::Internal {

struct TrialLoadResult {
    enum class Kind {
        Loaded,     // the loader opened the module in the child
        Refused,    // the loader refused it; error holds the loader's own reason
        Crashed,    // the child died, threw, ended without a report or ran past the limit; error says how
        NotRun,     // no child could be started; error says why
    };
    Kind kind = Kind::NotRun;
    std::string error;
};

constexpr std::chrono::milliseconds TrialLoadLimit{30000};

// Opens the file at path with dlopen(RTLD_NOW | RTLD_LOCAL) in a child, runs afterOpen there (what
// the caller does with a module once it is open: a module that leaves that state unreadable fails
// in the child) and waits at most limit.
TrialLoadResult LoadInTrialProcess(const std::string& path, const std::function<void()>& afterOpen,
                                   std::chrono::milliseconds limit = TrialLoadLimit);

}  // namespace Engine::Internal
