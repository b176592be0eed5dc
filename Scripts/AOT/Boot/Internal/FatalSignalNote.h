// Writes a note into a file when the process dies of a fatal signal (segmentation fault, bus error,
// illegal instruction, floating-point fault, abort), so that the next start can tell a crash from
// a process that was killed or lost its power. The file is opened and the note prepared when the
// handler is armed; the handler itself only writes, syncs, puts the previous disposition back and
// raises the signal again, all async-signal-safe calls, so the signal then takes its course.
// Arm and Disarm on the main thread; one note is armed at a time.
#pragma once

#include <string>

namespace Velmo::AOT::Internal {

class FatalSignalNote {
public:
    // Creates or empties the file and arms the handler; the note written is `prefix`, the signal
    // number in decimal and a line feed. False (nothing armed) when the file cannot be opened.
    static bool Arm(const std::string& path, std::string prefix);
    // Puts the previous dispositions back and closes the file; nothing when not armed.
    static void Disarm();
};

}  // namespace Velmo::AOT::Internal
