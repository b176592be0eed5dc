// The production queue store: two alternating, checksummed snapshot files ("queue.0.json",
// "queue.1.json") in one directory, guarded by "queue.lock", which the store holds exclusively
// from construction to disposal, so a second store on the same directory (in this or another
// process) fails at construction. Save never touches the disk: it leaves the newest copy for one
// background writer, which coalesces saves and flushes each snapshot to the storage device before
// it counts as written. Main-thread API; LastError() may be read from any thread.
// The writer threads belong to the process, not to a store: a process exit waits (up to a few
// seconds) for them to write what they were handed, so no exit tears a library down under them.
// Failures recorded in LastError(), one fixed name per kind: "InvalidDataException" (size limit,
// failed checks), "IOException", "UnauthorizedAccessException", "JsonException".
#pragma once

#include "analytics/Runtime/Buffer/IAnalyticsQueueStore.h"

#include <cstdint>
#include <memory>
#include <string>

namespace RuRoviVevuzivad::Analytics {

namespace Internal {
struct FileQueueState;
}

class FileAnalyticsQueueStore final : public IAnalyticsQueueStore {
public:
    // Creates the directory (with parents) and takes the lock file. Throws Engine::IOException or
    // Engine::UnauthorizedAccessException when either fails; no store exists then. A disposed
    // store of this process still draining into the directory is waited for, up to two seconds.
    explicit FileAnalyticsQueueStore(std::string directory, std::int32_t maxQueueBytes = 2097152);
    ~FileAnalyticsQueueStore() override;

    FileAnalyticsQueueStore(const FileAnalyticsQueueStore&) = delete;
    FileAnalyticsQueueStore& operator=(const FileAnalyticsQueueStore&) = delete;

    // The newest valid snapshot's events; a null entry of the stored list comes back as a null
    // event in its place, for the replay to refuse and count. Bad or unreadable files are skipped,
    // recorded in LastError() and logged once each. Never throws for file content.
    AnalyticsEventList Load() override;
    // Throws Engine::ObjectDisposedException after Dispose().
    // A save made once the process has begun to exit stays pending and unwritten.
    void Save(const AnalyticsEventList& events) override;
    // True when the newest copy handed over is on disk, the writer is idle and no failure is
    // outstanding.
    bool Flush(int timeoutMilliseconds) override;
    std::optional<std::string> LastError() const override;
    // Stops further saves; the lock file is released at once, or when a running writer has drained
    // (it still writes the copy pending). Does not wait.
    void Dispose() override;

    const std::string& Directory() const noexcept;
    std::int64_t MaxFileBytes() const noexcept;

private:
    // Shared with the writer thread, which may outlive this object after a late disposal.
    std::shared_ptr<Internal::FileQueueState> _state;
};

}  // namespace RuRoviVevuzivad::Analytics
