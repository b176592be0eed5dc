#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"

#include "analytics/Runtime/AnalyticsJson.h"
#include "analytics/Runtime/Buffer/Internal/QueueSnapshotFile.h"

#include "Engine/Util/Exception.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace RuRoviVevuzivad::Analytics {

namespace Internal {

struct FileQueueState {
    std::string directory;
    std::int64_t maxFileBytes = 0;

    // Guards everything below except generation; never held across serialisation or disk work.
    mutable std::mutex gate;
    std::condition_variable writerEnded;
    int lease = -1;
    std::optional<AnalyticsEventList> pending;
    bool writerRunning = false;
    std::uint64_t writersStarted = 0;
    std::uint64_t writersEnded = 0;
    std::optional<std::string> lastError;
    bool disposed = false;

    // Written by Load before the first writer and afterwards only by the single writer; atomic so
    // that a Load racing a writer stays defined.
    std::atomic<std::int64_t> generation{0};
};

namespace {

void WriteLoop(std::shared_ptr<FileQueueState> state) {
    for (;;) {
        AnalyticsEventList events;
        {
            std::lock_guard lock(state->gate);
            if (!state->pending) {
                // Ending under the gate: a Save either saw this writer alive (and its copy was taken
                // above) or sees it gone and starts a new one.
                state->writerRunning = false;
                ++state->writersEnded;
                if (state->disposed) {
                    ReleaseQueueLease(state->lease);
                    state->lease = -1;
                }
                state->writerEnded.notify_all();
                return;
            }
            events = std::move(*state->pending);
            state->pending.reset();
        }
        try {
            RunBeforeSnapshotWriteHook();
            std::string payload = AnalyticsJson::SerializeEvents(events);
            std::int64_t generation = state->generation.load() + 1;
            std::string bytes = EncodeSnapshot(generation, payload);
            if (static_cast<std::int64_t>(bytes.size()) > state->maxFileBytes)
                throw Engine::InvalidDataException("The snapshot exceeds the size limit.");
            WriteFileDurably(SnapshotPath(state->directory, generation), bytes);
            state->generation.store(generation);
            std::lock_guard lock(state->gate);
            state->lastError.reset();
        } catch (const std::exception& e) {
            // The generation stays, so the next snapshot targets the same file again.
            std::lock_guard lock(state->gate);
            state->lastError = Engine::ExceptionTypeName(e);
        }
    }
}

}  // namespace
}  // namespace Internal

FileAnalyticsQueueStore::FileAnalyticsQueueStore(std::string directory, std::int32_t maxQueueBytes)
    : _state(std::make_shared<Internal::FileQueueState>()) {
    _state->directory = std::move(directory);
    _state->maxFileBytes = static_cast<std::int64_t>(maxQueueBytes) * 6 + 4096;
    Internal::CreateDirectories(_state->directory);
    _state->lease = Internal::AcquireQueueLease(_state->directory);
}

FileAnalyticsQueueStore::~FileAnalyticsQueueStore() { Dispose(); }

const std::string& FileAnalyticsQueueStore::Directory() const noexcept { return _state->directory; }
std::int64_t FileAnalyticsQueueStore::MaxFileBytes() const noexcept { return _state->maxFileBytes; }

AnalyticsEventList FileAnalyticsQueueStore::Load() {
    bool found = false;
    std::int64_t bestGeneration = 0;
    AnalyticsEventList best;
    for (int slot = 0; slot < 2; ++slot) {
        try {
            std::string bytes;
            if (!Internal::ReadWholeFile(Internal::SnapshotPathForSlot(_state->directory, slot), _state->maxFileBytes,
                                         bytes))
                continue;
            Internal::QueueSnapshot snapshot = Internal::DecodeSnapshot(bytes);
            AnalyticsEventList events = AnalyticsJson::DeserializeEvents(snapshot.Payload);
            // Strictly greater: with equal generations queue.0.json wins.
            if (!found || snapshot.Generation > bestGeneration) {
                found = true;
                bestGeneration = snapshot.Generation;
                best = std::move(events);
            }
        } catch (const std::exception& e) {
            std::lock_guard lock(_state->gate);
            _state->lastError = Engine::ExceptionTypeName(e);
        }
    }
    if (found) _state->generation.store(bestGeneration);
    return best;
}

void FileAnalyticsQueueStore::Save(const AnalyticsEventList& events) {
    std::lock_guard lock(_state->gate);
    if (_state->disposed) throw Engine::ObjectDisposedException("FileAnalyticsQueueStore");
    // The newest queue wins; an older copy the writer has not taken yet is never written.
    _state->pending = events;
    if (_state->writerRunning) return;
    std::thread writer(Internal::WriteLoop, _state);
    writer.detach();
    _state->writerRunning = true;
    ++_state->writersStarted;
}

bool FileAnalyticsQueueStore::Flush(int timeoutMilliseconds) {
    std::unique_lock lock(_state->gate);
    if (_state->writerRunning) {
        std::uint64_t awaited = _state->writersStarted;
        auto timeout = std::chrono::milliseconds(timeoutMilliseconds > 0 ? timeoutMilliseconds : 0);
        if (!_state->writerEnded.wait_for(lock, timeout, [&] { return _state->writersEnded >= awaited; }))
            return false;
    }
    return !_state->lastError.has_value();
}

std::optional<std::string> FileAnalyticsQueueStore::LastError() const {
    std::lock_guard lock(_state->gate);
    return _state->lastError;
}

void FileAnalyticsQueueStore::Dispose() {
    std::lock_guard lock(_state->gate);
    if (_state->disposed) return;
    _state->disposed = true;
    if (!_state->writerRunning) {
        Internal::ReleaseQueueLease(_state->lease);
        _state->lease = -1;
    }
}

}  // namespace RuRoviVevuzivad::Analytics
