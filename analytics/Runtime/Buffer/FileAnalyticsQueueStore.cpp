#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"

#include "analytics/Runtime/AnalyticsJson.h"
#include "analytics/Runtime/Buffer/Internal/QueueSnapshotFile.h"

#include "Engine/Log/Log.h"
#include "Engine/Util/Exception.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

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

    // The newest complete snapshot on disk: its generation and the file holding it (-1: none).
    // Written by Load before the first writer and afterwards only by the single writer; atomic so
    // that a Load racing a writer stays defined.
    std::atomic<std::int64_t> generation{0};
    std::atomic<int> newestSlot{-1};
};

namespace {

// How long a process exit waits for the writers to drain what they were handed; after that each
// writer ends with the snapshot it is writing, and a writer still stuck on the disk after
// ExitStuckTime more is left behind (it no longer touches anything exit tears down).
constexpr auto ExitDrainTime = std::chrono::seconds(5);
constexpr auto ExitStuckTime = std::chrono::seconds(1);

// Every writer thread of the process. They are owned here, not by a store, because a disposed
// store's writer still drains after the store is gone; and they are joined at exit, before the
// digest library's exit-time clean-up and the statics they use are torn down.
struct WriterThreads {
    struct Writer {
        std::thread thread;
        bool ended = false;
    };
    std::mutex m;
    std::condition_variable writerEnded;
    std::list<Writer> writers;  // a list, so that a running writer's entry never moves
    bool exiting = false;
    int digesting = 0;  // writers inside the digest library, which exit tears down

    bool AllEnded() const {
        for (const Writer& w : writers)
            if (!w.ended) return false;
        return true;
    }
};

// Disposed stores of this process whose writer still drains, with their lock file held.
struct DrainingStores {
    std::mutex m;
    std::vector<std::weak_ptr<FileQueueState>> stores;
};

// Created with the first writer and never destroyed: a writer may outlive every other static, and
// disposals happen during exit too.
WriterThreads* writerThreads = nullptr;
DrainingStores* drainingStores = nullptr;
std::once_flag writerThreadsSetUp;
std::atomic<bool> abandonPending{false};

void JoinWritersAtExit() {
    WriterThreads& threads = *writerThreads;
    std::unique_lock lock(threads.m);
    threads.exiting = true;
    if (!threads.writerEnded.wait_for(lock, ExitDrainTime, [&] { return threads.AllEnded(); })) {
        abandonPending = true;
        // Digesting is short work on the CPU; no writer starts it again once abandoned.
        threads.writerEnded.wait(lock, [&] { return threads.digesting == 0; });
        threads.writerEnded.wait_for(lock, ExitStuckTime, [&] { return threads.AllEnded(); });
    }
    // A writer still stuck on the disk keeps its thread object: the owner is never destroyed.
    threads.writers.remove_if([](WriterThreads::Writer& w) {
        if (w.ended) w.thread.join();
        return w.ended;
    });
}

// Brackets a writer's use of the digest library; false once exit has abandoned pending copies.
bool BeginDigest() {
    WriterThreads& threads = *writerThreads;
    std::lock_guard lock(threads.m);
    if (abandonPending) return false;
    ++threads.digesting;
    return true;
}

void EndDigest() {
    WriterThreads& threads = *writerThreads;
    std::lock_guard lock(threads.m);
    --threads.digesting;
    threads.writerEnded.notify_all();
}

WriterThreads& Writers() {
    std::call_once(writerThreadsSetUp, [] {
        writerThreads = new WriterThreads;
        drainingStores = new DrainingStores;
        // The digest library registers its exit-time clean-up on first use. Using it before
        // registering the join makes the join run first, while the writers can still hash.
        SnapshotChecksum({});
        std::atexit(JoinWritersAtExit);
        // A forked child has none of its parent's threads to join or wait for.
        ::pthread_atfork(nullptr, nullptr, [] {
            writerThreads = new WriterThreads;
            drainingStores = new DrainingStores;
        });
    });
    return *writerThreads;
}

// Runs body on a new owned writer thread; false once the process has begun to exit.
bool StartWriter(std::function<void()> body) {
    WriterThreads& threads = Writers();
    std::lock_guard lock(threads.m);
    if (threads.exiting) return false;
    // Joining a writer that has ended is immediate.
    threads.writers.remove_if([](WriterThreads::Writer& w) {
        if (w.ended) w.thread.join();
        return w.ended;
    });
    WriterThreads::Writer& writer = threads.writers.emplace_back();
    try {
        writer.thread = std::thread([&threads, &writer, body = std::move(body)]() mutable {
            body();
            body = nullptr;  // what the body holds goes before the writer counts as ended
            std::lock_guard lock(threads.m);
            writer.ended = true;
            threads.writerEnded.notify_all();
        });
    } catch (...) {
        threads.writers.pop_back();
        throw;
    }
    return true;
}

// Under the gate: a Save either sees the writer alive (its copy is taken by the next pass) or
// sees it gone and starts a new one.
void EndWriterLocked(FileQueueState& state) {
    state.writerRunning = false;
    ++state.writersEnded;
    if (state.disposed) {
        ReleaseQueueLease(state.lease);
        state.lease = -1;
    }
    state.writerEnded.notify_all();
}

// How long a new store waits for a disposed store of this process that still drains into the
// same directory, rather than failing: a rebind right after a disposal would lose the folder.
constexpr auto PredecessorDrainTime = std::chrono::seconds(2);

DrainingStores& Draining() {
    Writers();
    return *drainingStores;
}

void AddDraining(const std::shared_ptr<FileQueueState>& state) {
    DrainingStores& draining = Draining();
    std::lock_guard lock(draining.m);
    std::erase_if(draining.stores, [](const std::weak_ptr<FileQueueState>& s) { return s.expired(); });
    draining.stores.push_back(state);
}

// Waits (bounded) for the draining stores of this process on the same directory; false when one
// still drains at the deadline.
bool AwaitDrainingPredecessors(const std::string& directory) {
    std::vector<std::shared_ptr<FileQueueState>> same;
    {
        DrainingStores& draining = Draining();
        std::lock_guard lock(draining.m);
        for (const auto& weak : draining.stores) {
            std::error_code ec;
            if (auto state = weak.lock(); state && std::filesystem::equivalent(state->directory, directory, ec))
                same.push_back(std::move(state));
        }
    }
    auto deadline = std::chrono::steady_clock::now() + PredecessorDrainTime;
    for (const auto& state : same) {
        std::unique_lock lock(state->gate);
        if (!state->writerEnded.wait_until(lock, deadline, [&] { return !state->writerRunning; })) return false;
    }
    return true;
}

void WriteLoop(const std::shared_ptr<FileQueueState>& state) {
    for (;;) {
        AnalyticsEventList events;
        {
            std::lock_guard lock(state->gate);
            // At exit, past the drain time, a copy not yet taken stays unwritten; Flush never
            // answered true for it.
            if (!state->pending || abandonPending) {
                EndWriterLocked(*state);
                return;
            }
            events = std::move(*state->pending);
            state->pending.reset();
        }
        try {
            RunBeforeSnapshotWriteHook();
            std::string payload = AnalyticsJson::SerializeEvents(events);
            SnapshotTarget target = NextSnapshotTarget(state->generation.load(), state->newestSlot.load());
            if (!BeginDigest()) continue;  // the loop's top then ends this writer
            std::string bytes;
            try {
                bytes = EncodeSnapshot(target.Generation, payload);
            } catch (...) {
                EndDigest();
                throw;
            }
            EndDigest();
            if (static_cast<std::int64_t>(bytes.size()) > state->maxFileBytes)
                throw Engine::InvalidDataException("The snapshot exceeds the size limit.");
            WriteFileDurably(SnapshotPathForSlot(state->directory, target.Slot), bytes);
            state->generation.store(target.Generation);
            state->newestSlot.store(target.Slot);
            // A failure here stays in LastError; the next snapshot then replaces the old file.
            if (target.RemoveOther) RemoveFileDurably(SnapshotPathForSlot(state->directory, 1 - target.Slot));
            std::lock_guard lock(state->gate);
            state->lastError.reset();
        } catch (const std::exception& e) {
            // The newest snapshot stays where it was, so the next one targets the same file again.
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
    try {
        _state->lease = Internal::AcquireQueueLease(_state->directory);
    } catch (const Engine::IOException&) {
        // Tried again even when no predecessor was found: it may have let go in the meantime.
        if (!Internal::AwaitDrainingPredecessors(_state->directory)) throw;
        _state->lease = Internal::AcquireQueueLease(_state->directory);
    }
}

FileAnalyticsQueueStore::~FileAnalyticsQueueStore() { Dispose(); }

const std::string& FileAnalyticsQueueStore::Directory() const noexcept { return _state->directory; }
std::int64_t FileAnalyticsQueueStore::MaxFileBytes() const noexcept { return _state->maxFileBytes; }

AnalyticsEventList FileAnalyticsQueueStore::Load() {
    int bestSlot = -1;
    std::int64_t bestGeneration = 0;
    AnalyticsEventList best;
    for (int slot = 0; slot < 2; ++slot) {
        const std::string path = Internal::SnapshotPathForSlot(_state->directory, slot);
        try {
            std::string bytes;
            if (!Internal::ReadWholeFile(path, _state->maxFileBytes, bytes)) continue;
            Internal::QueueSnapshot snapshot = Internal::DecodeSnapshot(bytes);
            AnalyticsEventList events = AnalyticsJson::DeserializeEvents(snapshot.Payload);
            // Strictly greater: with equal generations queue.0.json wins.
            if (bestSlot < 0 || snapshot.Generation > bestGeneration) {
                bestSlot = slot;
                bestGeneration = snapshot.Generation;
                best = std::move(events);
            }
        } catch (const std::exception& e) {
            std::string kind = Engine::ExceptionTypeName(e);
            Engine::Log::Warning("[Analytics] queue snapshot skipped: " + path + " (" + kind + ")");
            std::lock_guard lock(_state->gate);
            _state->lastError = std::move(kind);
        }
    }
    if (bestSlot >= 0) {
        _state->generation.store(bestGeneration);
        _state->newestSlot.store(bestSlot);
    }
    return best;
}

void FileAnalyticsQueueStore::Save(const AnalyticsEventList& events) {
    {
        std::lock_guard lock(_state->gate);
        if (_state->disposed) throw Engine::ObjectDisposedException("FileAnalyticsQueueStore");
        // The newest queue wins; an older copy the writer has not taken yet is never written.
        _state->pending = events;
        if (_state->writerRunning) return;
        _state->writerRunning = true;
        ++_state->writersStarted;
    }
    // Started outside the gate, which is never held while another lock is taken.
    bool started = false;
    try {
        started = Internal::StartWriter([state = _state] { Internal::WriteLoop(state); });
    } catch (...) {
        std::lock_guard lock(_state->gate);
        Internal::EndWriterLocked(*_state);
        throw;
    }
    if (!started) {
        // The process is exiting: the copy stays pending and Flush answers false.
        std::lock_guard lock(_state->gate);
        Internal::EndWriterLocked(*_state);
    }
}

bool FileAnalyticsQueueStore::Flush(int timeoutMilliseconds) {
    std::unique_lock lock(_state->gate);
    if (_state->writerRunning) {
        std::uint64_t awaited = _state->writersStarted;
        auto timeout = std::chrono::milliseconds(timeoutMilliseconds > 0 ? timeoutMilliseconds : 0);
        if (!_state->writerEnded.wait_for(lock, timeout, [&] { return _state->writersEnded >= awaited; }))
            return false;
    }
    // A copy left pending with no writer is one the exiting process no longer writes.
    return !_state->pending && !_state->lastError.has_value();
}

std::optional<std::string> FileAnalyticsQueueStore::LastError() const {
    std::lock_guard lock(_state->gate);
    return _state->lastError;
}

void FileAnalyticsQueueStore::Dispose() {
    {
        std::lock_guard lock(_state->gate);
        if (_state->disposed) return;
        _state->disposed = true;
        if (!_state->writerRunning) {
            Internal::ReleaseQueueLease(_state->lease);
            _state->lease = -1;
            return;
        }
    }
    Internal::AddDraining(_state);
}

}  // namespace RuRoviVevuzivad::Analytics
