// A program a test runs as a child process, as a person or a script would: its standard error (and
// standard output, unless the test leaves it out) read through one pipe as it arrives, signals sent
// to it, its end waited for with a time limit. Started with posix_spawn, so a test with threads of
// its own (a loopback server) may start one. The destructor kills a child still running and reaps
// it: no test leaves a process behind. Not copyable; use from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Engine::Testing {

class ChildProcess {
public:
    enum class Streams { OutputAndError, ErrorOnly };

    // argv[0] is found on PATH like a shell finds it. A program that cannot start fails the test
    // and ends at once with status 127.
    explicit ChildProcess(const std::vector<std::string>& argv, Streams streams = Streams::OutputAndError);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads until done(output so far) holds (true), or the child closes its streams or the time is
    // up (false).
    bool WaitFor(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout);
    // What has arrived so far.
    const std::string& Output();
    // Sends the signal while the child runs.
    void Signal(int signo);
    // Waits for the end, reading the rest. False when the time ran out: the child is killed then.
    bool Wait(std::chrono::milliseconds timeout);
    // The raw wait status (<sys/wait.h>) once the child has ended.
    int WaitStatus() const { return _waitStatus; }
    // Asks the child to end (SIGTERM), waits up to the timeout, and gives its exit status, or 128
    // plus the signal that ended it.
    int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(15));

private:
    void Pause();
    void Drain();
    bool Reap(int options);

    pid_t _pid = -1;
    int _fd = -1;
    int _waitStatus = 0;
    bool _closed = false;
    std::string _output;
};

}  // namespace Engine::Testing
