// The engine log: four levels, a stderr sink and a message event.
// Any thread may log. Handlers run synchronously on the logging thread, in subscription order,
// outside every lock of the log, so a handler may itself log (it sees its own line re-enter).
#pragma once

#include "Engine/Util/Event.h"

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace Engine {

enum class LogType { Log, Warning, Error, Exception };

class Log {
public:
    using MessageHandler = std::function<void(const std::string& message, const std::string& stackTrace, LogType)>;

    static void Info(std::string_view message);
    static void Warning(std::string_view message);
    static void Error(std::string_view message);
    // Logs "<TypeName>: <message>" at the exception level.
    static void Exception(const std::exception& e);
    static void Write(LogType type, std::string_view message, std::string_view stackTrace = {});

    static EventToken AddMessageHandler(MessageHandler handler);
    static void RemoveMessageHandler(EventToken token);

    static void SetStderrEnabled(bool enabled);
    static bool StderrEnabled();
};

}  // namespace Engine
