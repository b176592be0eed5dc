#include "Scripts/AOT/Boot/Internal/FatalSignalNote.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstddef>
#include <cstring>

namespace Velmo::AOT::Internal {

namespace {

constexpr std::array<int, 5> FatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the handler touches is prepared before it is armed.
volatile std::sig_atomic_t armed = 0;
int noteFile = -1;
char notePrefix[256];
std::size_t notePrefixLength = 0;
std::array<struct sigaction, FatalSignals.size()> previous{};
bool installed = false;
// A stack of its own, so a stack overflow still gets its note written.
alignas(16) char handlerStack[64 * 1024];

void WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written <= 0) return;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

extern "C" void OnFatalSignal(int signo) {
    if (armed) {
        armed = 0;
        char digits[16];
        std::size_t count = 0;
        for (unsigned value = static_cast<unsigned>(signo); count == 0 || value > 0; value /= 10)
            digits[count++] = static_cast<char>('0' + value % 10);
        char line[32];
        std::size_t length = 0;
        while (count > 0) line[length++] = digits[--count];
        line[length++] = '\n';
        WriteAll(noteFile, notePrefix, notePrefixLength);
        WriteAll(noteFile, line, length);
        ::fsync(noteFile);
    }
    for (std::size_t i = 0; i < FatalSignals.size(); ++i)
        if (FatalSignals[i] == signo) ::sigaction(signo, &previous[i], nullptr);
    // Blocked until this handler returns; then delivered under the previous disposition.
    ::raise(signo);
}

void Restore() {
    if (!installed) return;
    for (std::size_t i = 0; i < FatalSignals.size(); ++i) ::sigaction(FatalSignals[i], &previous[i], nullptr);
    installed = false;
}

}  // namespace

bool FatalSignalNote::Arm(const std::string& path, std::string prefix) {
    Disarm();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    noteFile = fd;
    notePrefixLength = std::min(prefix.size(), sizeof notePrefix);
    std::memcpy(notePrefix, prefix.data(), notePrefixLength);

    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t own{};
        own.ss_sp = handlerStack;
        own.ss_size = sizeof handlerStack;
        ::sigaltstack(&own, nullptr);
    }
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    action.sa_flags = SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    armed = 1;
    for (std::size_t i = 0; i < FatalSignals.size(); ++i) ::sigaction(FatalSignals[i], &action, &previous[i]);
    installed = true;
    return true;
}

void FatalSignalNote::Disarm() {
    armed = 0;
    Restore();
    if (noteFile >= 0) {
        ::close(noteFile);
        noteFile = -1;
    }
}

}  // namespace Velmo::AOT::Internal
