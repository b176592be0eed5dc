#include "Engine/Code/Internal/TrialLoad.h"

#include "Engine/Log/Internal/LogSilence.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>

namespace Engine::Internal {

namespace {

constexpr char LoadedMark = 'L';
constexpr char RefusedMark = 'R';
constexpr char ThrewMark = 'T';
constexpr char ExitedMark = 'X';

void WriteAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

int reportInChild = -1;

// Ends the child at once when the module's start-up code calls exit(): this process's exit
// handlers (destructors of the parent's objects, writers flushing their queues) and the flush of
// its stdio buffers would write the parent's pending output into the parent's files a second time.
void EndChildOnExit() {
    WriteAll(reportInChild, &ExitedMark, 1);
    ::_exit(1);
}

[[noreturn]] void RunTrial(const char* path, const std::function<void()>& afterOpen, int report) {
    SilenceLogInThisProcess();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // A crash handler of the parent's (a sanitizer's, say) would turn the death into an exit.
    for (int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) ::signal(crash, SIG_DFL);

    // Registered last, so run first: the module's own handlers, registered as it loads, come before.
    reportInChild = report;
    std::atexit(EndChildOnExit);

    // An exception out of the module's start-up code would otherwise run on through this
    // process's copy of the parent's program.
    void* handle = nullptr;
    try {
        handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle && afterOpen) afterOpen();
    } catch (...) {
        WriteAll(report, &ThrewMark, 1);
        ::_exit(1);
    }
    if (handle) {
        WriteAll(report, &LoadedMark, 1);
        ::_exit(0);
    }
    const char* reason = ::dlerror();
    if (!reason) reason = "unknown error";
    WriteAll(report, &RefusedMark, 1);
    WriteAll(report, reason, std::strlen(reason));
    ::_exit(1);
}

// Reads the child's report until it closes the pipe or the deadline passes; false at the deadline.
bool ReadReport(int fd, std::chrono::steady_clock::time_point deadline, std::string& report) {
    char buffer[512];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ready < 0;  // a failed poll leaves the waiting to waitpid
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        report.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

TrialLoadResult LoadInTrialProcess(const std::string& path, const std::function<void()>& afterOpen,
                                   std::chrono::milliseconds limit) {
    TrialLoadResult result;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        result.error = std::string("pipe failed: ") + std::strerror(errno);
        return result;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        result.error = std::string("fork failed: ") + std::strerror(errno);
        ::close(report[0]);
        ::close(report[1]);
        return result;
    }
    if (child == 0) {
        ::close(report[0]);
        RunTrial(path.c_str(), afterOpen, report[1]);
    }
    ::close(report[1]);
    std::string text;
    const bool finished = ReadReport(report[0], std::chrono::steady_clock::now() + limit, text);
    ::close(report[0]);
    if (!finished) ::kill(child, SIGKILL);
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }

    // Without the child's status (a host that reaps children itself) the report alone decides.
    const bool known = waited == child;
    const auto endedWith = [&](int code) { return !known || (WIFEXITED(status) && WEXITSTATUS(status) == code); };
    result.kind = TrialLoadResult::Kind::Crashed;
    if (!finished) {
        result.error = "the trial load did not finish within " + std::to_string(limit.count()) + " ms";
    } else if (known && WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        result.error =
            "the trial load was ended by signal " + std::to_string(number) + " (" + ::strsignal(number) + ")";
    } else if (text == std::string(1, LoadedMark) && endedWith(0)) {
        result.kind = TrialLoadResult::Kind::Loaded;
    } else if (!text.empty() && text.front() == RefusedMark && endedWith(1)) {
        result.kind = TrialLoadResult::Kind::Refused;
        result.error = text.substr(1);
    } else if (text == std::string(1, ThrewMark) && endedWith(1)) {
        result.error = "the module's start-up code threw an exception";
    } else if (text == std::string(1, ExitedMark) && endedWith(1)) {
        result.error = "the module's start-up code ended the process";
    } else if (known && WIFEXITED(status)) {
        result.error = "the trial load ended with exit status " + std::to_string(WEXITSTATUS(status)) +
                       (text.empty() ? " and no report" : "");
    } else {
        result.error = "the trial load ended without a report";
    }
    return result;
}

}  // namespace Engine::Internal
