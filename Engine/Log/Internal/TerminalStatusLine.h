// The status line that a terminal view keeps redrawn in place on the terminal (the player's boot
// screen). The log's stderr sink clears that line before it writes a message to the same terminal,
// so messages never run into it, and the view draws the line again after the frame.
// Every call is made with Mutex() held, which also keeps the line and a message from interleaving.
#pragma once

#include <mutex>

namespace Engine::Internal {

class TerminalStatusLine {
public:
    static std::mutex& Mutex();
    // Whether a status line stands on the terminal without a line break after it.
    static void SetShown(bool shown);
    static bool Shown();
    // Clears a shown line when stderr is a terminal; a message written next starts on a clean line.
    static void ClearBeforeLogMessage();
    // Whether the line was cleared since the last call; forgets it.
    static bool TakeCleared();
};

}  // namespace Engine::Internal
