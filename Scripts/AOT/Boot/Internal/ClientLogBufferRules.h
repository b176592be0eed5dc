// The line rules of the log capture, apart from its static state so that tests and benchmarks reach
// them: the line format and the byte cut. Pure functions; safe on any thread.
#pragma once

#include "Engine/Log/Log.h"

#include <cstdint>
#include <deque>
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

// One captured message as it is stored: formatted with the current local time of day and cut to
// maxBytes. Runs outside every lock.
std::string CaptureLine(std::string_view condition, std::string_view stackTrace, Engine::LogType type,
                        std::int32_t maxBytes);

// The memory ring of the capture: whole lines, oldest first, never more than maxBytes in all; the
// oldest lines are evicted to make room. Thread-safe (its own lock).
class ClientLogRing {
public:
    explicit ClientLogRing(std::int32_t maxBytes) : _maxBytes(maxBytes) {}
    ClientLogRing(const ClientLogRing&) = delete;
    ClientLogRing& operator=(const ClientLogRing&) = delete;

    // bytes is the UTF-8 size of line, at most maxBytes.
    void Add(std::string line, std::int32_t bytes);
    // marker (once anything was evicted), then every line, oldest first.
    std::string Copy(std::string_view marker) const;

private:
    struct Entry {
        std::string Text;
        std::int32_t Bytes = 0;
    };
    const std::int32_t _maxBytes;
    mutable std::mutex Gate;
    std::deque<Entry> Entries;
    std::int64_t _bytes = 0;
    bool _truncated = false;
};

}  // namespace Velmo::Internal
