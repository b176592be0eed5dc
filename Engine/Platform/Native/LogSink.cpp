#include "Engine/Log/Internal/LogSink.h"

#include "Engine/Log/Internal/TerminalStatusLine.h"

#include <cstdio>
#include <mutex>

namespace Engine::Internal {

namespace {

const char* Prefix(LogType type) {
    switch (type) {
        case LogType::Warning: return "[warning] ";
        case LogType::Error: return "[error] ";
        case LogType::Exception: return "[exception] ";
        default: return "";
    }
}

}  // namespace

void WriteToDefaultSink(LogType type, std::string_view message) {
    // The terminal's status line shares this lock, so a message never lands inside it.
    std::lock_guard lock(TerminalStatusLine::Mutex());
    TerminalStatusLine::ClearBeforeLogMessage();
    std::fprintf(stderr, "%s%.*s\n", Prefix(type), static_cast<int>(message.size()), message.data());
}

}  // namespace Engine::Internal
