/*
 * Starts a program with posix_spawn and collects its output through a non-blocking pipe. Waiting
 * is polling: WaitFor and Wait test their condition, then let Pause spend about 10 ms at most and
 * drain the pipe. _pid is positive only while there is a child left to reap, so it guards the
 * signal and wait calls, and _closed means the pipe has nothing more to give.
 */
#include "tests/Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Engine::Testing {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Streams streams) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        // As a wait status this is a normal exit with code 127, so Stop returns 127.
        _waitStatus = 127 << 8;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams == Streams::ErrorOnly)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int spawned = posix_spawnp(&_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end had to be closed first; while it was open, read could never report
    // end of file.
    _fd = fds[0];
    ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) | O_NONBLOCK);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << spawned;
        _pid = -1;
        _closed = true;
        _waitStatus = 127 << 8;
    }
}

ChildProcess::~ChildProcess() {
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        Reap(0);
    }
    if (_fd >= 0) ::close(_fd);
}

bool ChildProcess::WaitFor(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Drain();
    // done is tested before the deadline, so output read by the last Pause still counts.
    while (!done(_output)) {
        if (_closed || Clock::now() > deadline) return false;
        Pause();
    }
    return true;
}

const std::string& ChildProcess::Output() {
    Drain();
    return _output;
}

void ChildProcess::Signal(int signo) {
    if (_pid > 0) ::kill(_pid, signo);
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (_pid > 0 && !Reap(WNOHANG)) {
        if (Clock::now() > deadline) {
            ::kill(_pid, SIGKILL);
            Reap(0);
            Drain();
            return false;
        }
        Pause();
    }
    Drain();
    return true;
}

int ChildProcess::Stop(std::chrono::milliseconds timeout) {
    Signal(SIGTERM);
    Wait(timeout);
    // A child ended by SIGTERM (15) gives 128 + 15 = 143.
    return WIFEXITED(_waitStatus) ? WEXITSTATUS(_waitStatus) : 128 + WTERMSIG(_waitStatus);
}

// Up to 10 ms for more output, then reads it; a closed pipe has none to wait for.
void ChildProcess::Pause() {
    if (_closed) {
        ::usleep(10000);
        return;
    }
    pollfd p{_fd, POLLIN, 0};
    ::poll(&p, 1, 10);
    Drain();
}

void ChildProcess::Drain() {
    if (_closed || _fd < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(_fd, buffer, sizeof buffer);
        if (n > 0) {
            _output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) _closed = true;
        // An empty but open pipe gives -1 here, so _closed stays false and a later call reads on.
        return;
    }
}

bool ChildProcess::Reap(int options) {
    int status = 0;
    if (::waitpid(_pid, &status, options) != _pid) return false;
    _waitStatus = status;
    // The system may reuse a reaped pid, so forgetting it keeps later signals from another
    // process.
    _pid = -1;
    return true;
}

}  // namespace Engine::Testing
