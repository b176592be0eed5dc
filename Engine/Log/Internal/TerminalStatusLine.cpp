#include "Engine/Log/Internal/TerminalStatusLine.h"

#include <cstdio>

#include <unistd.h>

namespace Engine::Internal {

namespace {

struct LineState {
    std::mutex mutex;
    bool shown = false;
    bool cleared = false;
};

LineState& State() {
    static LineState* state = new LineState();  // never destroyed: threads may log during exit
    return *state;
}

}  // namespace

std::mutex& TerminalStatusLine::Mutex() { return State().mutex; }

void TerminalStatusLine::SetShown(bool shown) { State().shown = shown; }

bool TerminalStatusLine::Shown() { return State().shown; }

void TerminalStatusLine::ClearBeforeLogMessage() {
    LineState& s = State();
    if (!s.shown) return;
    // A stderr sent elsewhere (a file, a pipe) leaves the terminal's line alone.
    static const bool stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    if (!stderrIsTerminal) return;
    std::fputs("\r\x1b[K", stderr);
    s.shown = false;
    s.cleared = true;
}

bool TerminalStatusLine::TakeCleared() {
    LineState& s = State();
    bool cleared = s.cleared;
    s.cleared = false;
    return cleared;
}

}  // namespace Engine::Internal
