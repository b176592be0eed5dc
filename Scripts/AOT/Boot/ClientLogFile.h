// The client log files in the persistent data folder: "game-log.txt" (being written) and
// "game-log-pre.txt" (the file current before the last rotation, normally the previous launch).
// Every line is handed to the operating system before Append returns; the current file rotates at
// every TryOpen and once more than MaxFileBytes have been appended. After a failed write or Close,
// lines are dropped for the rest of the process (until a new TryOpen) while reads still work.
// Thread-safe: one lock guards the files; warnings are logged only after it is released, because
// logging re-enters the log capture on the same thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Velmo {

namespace Internal {
// Append for the log capture, whose lines are well-formed UTF-8 already.
void AppendCapturedLine(std::string_view text, std::int32_t bytes);
}  // namespace Internal

class ClientLogFile {
public:
    static constexpr std::int32_t MaxFileBytes = 8388608;
    static constexpr std::string_view CurrentName = "game-log.txt";
    static constexpr std::string_view PreviousName = "game-log-pre.txt";
    static constexpr std::string_view TruncationMarker = "... earlier logs truncated ...\n";
    static constexpr std::string_view LaunchSeparator = "--- previous launch ---\n";

    // Creates dir when missing and starts a fresh current file (the old one becomes the previous
    // file). False for an empty dir or on any error, which also stops file logging.
    static bool TryOpen(std::string_view dir);
    // Writes one line whose UTF-8 size the caller has counted (the size limit adds up these counts).
    // A line that fails part-way is cut off again: the file keeps only whole lines.
    static void Append(std::string_view text, std::int32_t bytes);
    // The tails of the previous and the current file within maxBytes bytes in all, previous first;
    // starts with TruncationMarker when something was left out. "" on error (with a warning).
    static std::string ReadRecent(std::int32_t maxBytes);
    // Closes the current file; later lines are dropped without a warning.
    static void Close();

private:
    friend void Internal::AppendCapturedLine(std::string_view text, std::int32_t bytes);

    struct Tail {
        std::string Text;
        std::int32_t TakenBytes = 0;
        bool Truncated = false;
    };

    // The *Unlocked operations expect the file lock to be held and throw on I/O errors.
    static std::string ReadRecentUnlocked(std::int32_t maxBytes);
    static Tail ReadTail(const std::string& path, std::int32_t maxBytes);
    static void RotateUnlocked();
    static void CloseUnlocked();
    static void AppendWellFormed(std::string_view text, std::int32_t bytes);
    static std::string CurrentPath();
    static std::string PreviousPath();
};

}  // namespace Velmo
