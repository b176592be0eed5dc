// The line rules of the log capture, apart from its static state so that tests and benchmarks reach
// them: the line format, the byte cut, the memory ring and the two capture paths the log handler
// takes. Safe on any thread.
#pragma once

#include "Engine/Log/Log.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Velmo::Internal {

struct TimeOfDay {
    int hour = 0, minute = 0, second = 0;
};

// The current local time of day (system time zone).
TimeOfDay LocalTimeOfDay();

// "[HH:mm:ss] <Type> <message>", then "\n" + stack trace for errors and exceptions that carry one,
// then a final "\n" unless the text already ends with one. Ill-formed UTF-8 is replaced by U+FFFD so
// the byte counts match what reaches the files.
std::string FormatLogLine(std::string_view condition, std::string_view stackTrace, Engine::LogType type,
                          TimeOfDay at);

// The longest prefix of text whose UTF-8 encoding has at most maxBytes bytes, cut between whole
// characters. text must be well-formed UTF-8.
std::string TrimToBytes(std::string_view text, std::int32_t maxBytes);

// The memory ring of the capture: whole lines, oldest first, never more than maxBytes of formatted
// lines in all; the oldest lines are evicted to make room. A message is kept as its parts (time,
// type, text, stack trace) in one preallocated byte ring and formatted only when read back, so a
// capture neither formats nor allocates; its byte count is that of its formatted line.
// Thread-safe (its own lock).
class ClientLogRing {
public:
    explicit ClientLogRing(std::int32_t maxBytes);
    ClientLogRing(const ClientLogRing&) = delete;
    ClientLogRing& operator=(const ClientLogRing&) = delete;

    // One message as the log handler gets it, logged at `at`; cut to maxBytes like any line.
    void Add(std::string_view condition, std::string_view stackTrace, Engine::LogType type, TimeOfDay at);
    // One formatted line whose UTF-8 size is bytes (at most maxBytes), kept as it stands.
    void AddLine(std::string_view line, std::int32_t bytes);
    // marker (once anything was evicted), then every line, oldest first.
    std::string Copy(std::string_view marker) const;

private:
    struct Header;
    void Store(const Header& header, std::string_view first, std::string_view second, std::int32_t bytes);
    // Inline, so that the store under the lock is one function.
    inline void EvictOldest();
    // Copies with the wrap-around; Write answers the position after what it wrote.
    inline std::size_t Write(std::size_t pos, const void* src, std::size_t n);
    inline void Read(std::size_t pos, void* dst, std::size_t n) const;
    inline std::size_t Advance(std::size_t pos, std::size_t n) const;

    const std::int32_t _maxBytes;
    const std::size_t _capacity;  // bytes of _data: four times the bound (see the constructor)
    std::unique_ptr<char[]> _data;  // the entries, each a header and its texts, wrapping around
    mutable std::mutex Gate;
    std::size_t _head = 0;  // offset of the oldest entry
    std::size_t _used = 0;          // bytes of _data in use
    std::int64_t _bytes = 0;        // formatted bytes of every entry
    bool _truncated = false;
};

// What the log handler runs for one message in memory mode and in file mode.
void CaptureToRing(ClientLogRing& ring, std::string_view condition, std::string_view stackTrace,
                   Engine::LogType type);
void CaptureToFile(std::string_view condition, std::string_view stackTrace, Engine::LogType type,
                   std::int32_t maxBytes);

}  // namespace Velmo::Internal
