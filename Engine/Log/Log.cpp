#include "Engine/Log/Log.h"

#include "Engine/Log/Internal/LogSilence.h"
#include "Engine/Log/Internal/LogSink.h"
#include "Engine/Util/Exception.h"

#include <atomic>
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
struct LogState {
    std::mutex mutex;
    std::shared_ptr<const HandlerList> handlers = std::make_shared<HandlerList>();
    EventToken lastToken = 0;
    std::atomic<bool> stderrEnabled{true};
};

// Apart from the state: a forked child must not touch a lock another thread may have held.
std::atomic<bool> silenced{false};

LogState& State() {
    static LogState* state = new LogState();  // never destroyed: threads may log during exit
    return *state;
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
    std::shared_ptr<const HandlerList> handlers;
    {
        std::lock_guard lock(state.mutex);
        handlers = state.handlers;
    }
    if (handlers->empty()) return;
    const std::string text(message), trace(stackTrace);
    for (const Handler& h : *handlers) h.fn(text, trace, type);
}

EventToken Log::AddMessageHandler(MessageHandler handler) {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    auto next = std::make_shared<HandlerList>(*state.handlers);
    EventToken token = ++state.lastToken;
    next->push_back({token, std::move(handler)});
    state.handlers = std::move(next);
    return token;
}

void Log::RemoveMessageHandler(EventToken token) {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    auto next = std::make_shared<HandlerList>(*state.handlers);
    std::erase_if(*next, [token](const Handler& h) { return h.token == token; });
    state.handlers = std::move(next);
}

void Log::SetStderrEnabled(bool enabled) { State().stderrEnabled.store(enabled); }
bool Log::StderrEnabled() { return State().stderrEnabled.load(); }

void Internal::SilenceLogInThisProcess() { silenced.store(true, std::memory_order_relaxed); }

}  // namespace Engine
