#include "Engine/Log/Log.h"

#include "Engine/Log/Internal/LogSilence.h"
#include "Engine/Log/Internal/LogSink.h"
#include "Engine/Util/Exception.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Engine {

namespace {

struct Handler {
    EventToken token;
    Log::MessageHandler fn;
};
using HandlerList = std::vector<Handler>;

// Copy-on-write list: logging takes a snapshot under the lock and calls handlers without it.
// Every change bumps the generation, so a thread keeps its snapshot until the list changes and
// logs without touching the shared lock or the list's reference count.
struct LogState {
    std::mutex mutex;
    std::shared_ptr<const HandlerList> handlers = std::make_shared<HandlerList>();
    std::atomic<std::uint64_t> generation{1};
    EventToken lastToken = 0;
    std::atomic<bool> stderrEnabled{true};
};

// Apart from the state: a forked child must not touch a lock another thread may have held.
std::atomic<bool> silenced{false};

LogState& State() {
    static LogState* state = new LogState();  // never destroyed: threads may log during exit
    return *state;
}

// What one thread keeps between messages: its snapshot of the handlers and the strings handed to
// them, whose capacity is reused. A handler that logs re-enters Write while both are in use; that
// inner call takes a snapshot and strings of its own.
struct ThreadScratch {
    std::shared_ptr<const HandlerList> handlers;
    std::uint64_t generation = 0;
    std::string text, trace;
    bool inUse = false;
    ~ThreadScratch();
};

// Trivially destructible, so still readable while the thread's other objects are destroyed: a
// destructor that logs late must not use the scratch after it is gone.
thread_local bool scratchGone = false;
constexpr std::size_t ScratchKeepBytes = 64 * 1024;
ThreadScratch::~ThreadScratch() { scratchGone = true; }

void CallHandlers(const HandlerList& handlers, const std::string& text, const std::string& trace, LogType type) {
    for (const Handler& h : handlers) h.fn(text, trace, type);
}

}  // namespace

void Log::Info(std::string_view message) { Write(LogType::Log, message); }
void Log::Warning(std::string_view message) { Write(LogType::Warning, message); }
void Log::Error(std::string_view message) { Write(LogType::Error, message); }

void Log::Exception(const std::exception& e) {
    Write(LogType::Exception, ExceptionTypeName(e) + ": " + e.what());
}

void Log::Write(LogType type, std::string_view message, std::string_view stackTrace) {
    if (silenced.load(std::memory_order_relaxed)) {
        // Read as the handlers would read it, so that a line which cannot be read fails here too.
        const std::string text(message), trace(stackTrace);
        return;
    }
    LogState& state = State();
    if (state.stderrEnabled.load(std::memory_order_relaxed)) Internal::WriteToDefaultSink(type, message);
    thread_local ThreadScratch scratch;
    if (!scratchGone && !scratch.inUse) {
        const std::uint64_t generation = state.generation.load(std::memory_order_acquire);
        if (scratch.generation != generation) {
            std::lock_guard lock(state.mutex);
            scratch.handlers = state.handlers;
            scratch.generation = state.generation.load(std::memory_order_relaxed);
        }
        if (scratch.handlers->empty()) return;
        scratch.inUse = true;
        scratch.text.assign(message);
        scratch.trace.assign(stackTrace);
        try {
            CallHandlers(*scratch.handlers, scratch.text, scratch.trace, type);
        } catch (...) {
            scratch.inUse = false;
            throw;
        }
        scratch.inUse = false;
        // One huge message must not stay with the thread for good.
        if (scratch.text.capacity() > ScratchKeepBytes) std::string().swap(scratch.text);
        if (scratch.trace.capacity() > ScratchKeepBytes) std::string().swap(scratch.trace);
        return;
    }
    std::shared_ptr<const HandlerList> handlers;
    {
        std::lock_guard lock(state.mutex);
        handlers = state.handlers;
    }
    if (handlers->empty()) return;
    CallHandlers(*handlers, std::string(message), std::string(stackTrace), type);
}

EventToken Log::AddMessageHandler(MessageHandler handler) {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    auto next = std::make_shared<HandlerList>(*state.handlers);
    EventToken token = ++state.lastToken;
    next->push_back({token, std::move(handler)});
    state.handlers = std::move(next);
    state.generation.fetch_add(1, std::memory_order_release);
    return token;
}

void Log::RemoveMessageHandler(EventToken token) {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    auto next = std::make_shared<HandlerList>(*state.handlers);
    std::erase_if(*next, [token](const Handler& h) { return h.token == token; });
    state.handlers = std::move(next);
    state.generation.fetch_add(1, std::memory_order_release);
}

void Log::SetStderrEnabled(bool enabled) { State().stderrEnabled.store(enabled); }
bool Log::StderrEnabled() { return State().stderrEnabled.load(); }

void Internal::SilenceLogInThisProcess() { silenced.store(true, std::memory_order_relaxed); }

}  // namespace Engine
