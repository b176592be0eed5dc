// The web player logs to the browser console: information to console.log, warnings to
// console.warn, errors and exceptions to console.error (the page runs one thread).
#include "Engine/Log/Internal/LogSink.h"

#include <emscripten/emscripten.h>

#include <string>

namespace Engine::Internal {

namespace {

EM_JS(void, velmo_console_write, (int level, const char* text), {
    const line = UTF8ToString(text);
    if (level === 1) console.warn(line);
    else if (level >= 2) console.error(line);
    else console.log(line);
});

}  // namespace

void WriteToDefaultSink(LogType type, std::string_view message) {
    int level = 0;
    std::string line;
    switch (type) {
        case LogType::Warning: level = 1; break;
        case LogType::Error: level = 2; break;
        case LogType::Exception: level = 2; line = "[exception] "; break;
        default: break;
    }
    line.append(message);
    velmo_console_write(level, line.c_str());
}

}  // namespace Engine::Internal
