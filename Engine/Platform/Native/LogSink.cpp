#include "Engine/Log/Internal/LogSink.h"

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
    static auto* gate = new std::mutex();  // never destroyed: threads may log during exit
    std::lock_guard lock(*gate);
    std::fprintf(stderr, "%s%.*s\n", Prefix(type), static_cast<int>(message.size()), message.data());
}

}  // namespace Engine::Internal
