// Collects every engine log line while it lives, from any thread; for assertions on log texts.
#pragma once

#include "Engine/Log/Log.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Engine::Testing {

// The registered handler holds this object's address, which is why copying is deleted. Readers
// return copies or plain values, so a result stays unchanged while other threads keep logging.
class LogCapture {
public:
    struct Line {
        std::string message;
        LogType type;
    };

    LogCapture() {
        // Every member is already initialised when the handler goes in, so a line may arrive
        // before the constructor returns. The token is what the destructor needs to remove this
        // handler.
        _token = Log::AddMessageHandler([this](const std::string& message, const std::string&, LogType type) {
            std::lock_guard lock(_mutex);
            _lines.push_back({message, type});
        });
    }
    ~LogCapture() { Log::RemoveMessageHandler(_token); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> Lines() const {
        std::lock_guard lock(_mutex);
        return _lines;
    }
    std::vector<std::string> Messages(LogType type) const {
        std::lock_guard lock(_mutex);
        std::vector<std::string> out;
        for (const auto& l : _lines)
            if (l.type == type) out.push_back(l.message);
        return out;
    }
    // Whether any line contains text.
    bool Contains(std::string_view text) const {
        // An empty text is found at position 0 of every message, so it matches as soon as one line
        // exists.
        std::lock_guard lock(_mutex);
        for (const auto& l : _lines)
            if (l.message.find(text) != std::string::npos) return true;
        return false;
    }
    bool Contains(std::string_view text, LogType type) const {
        std::lock_guard lock(_mutex);
        for (const auto& l : _lines)
            if (l.type == type && l.message.find(text) != std::string::npos) return true;
        return false;
    }
    std::size_t Count(LogType type) const {
        std::lock_guard lock(_mutex);
        std::size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& l : _lines) n += l.type == type;
        return n;
    }
    // The handler stays registered, so collecting goes on from an empty list.
    void Clear() {
        std::lock_guard lock(_mutex);
        _lines.clear();
    }

private:
    mutable std::mutex _mutex;
    std::vector<Line> _lines;
    EventToken _token = 0;
};

}  // namespace Engine::Testing
