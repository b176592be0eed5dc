/*
 * Formats a message on the thread that logged it, then stores the finished line in one of two
 * sinks. Install picks the sink by platform and by whether the log files open, and registers OnLog
 * after that, so OnLog finds the choice already made. From there OnLog goes through CaptureLine to
 * either ClientLogFile or the ring, and CopyRecent reads back from the same side. The ring and the
 * flags live in one shared state that is never freed.
 */
#include "Scripts/AOT/Boot/ClientLogBuffer.h"

#include "Engine/Util/Utf8.h"
#include "Scripts/AOT/Boot/ClientLogFile.h"
#include "Scripts/AOT/Boot/Internal/ClientLogBufferRules.h"

#include <atomic>
#include <ctime>

namespace Velmo {

namespace Internal {

TimeOfDay LocalTimeOfDay() {
    // localtime_r takes the C library's time-zone lock; one conversion per second per thread is enough.
    thread_local std::time_t cachedSecond = -1;
    thread_local TimeOfDay cached;
    std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm local{};
        // When the conversion fails, the last good time stays in use, and it is not tried again
        // until the second changes.
        if (::localtime_r(&now, &local) != nullptr) cached = {local.tm_hour, local.tm_min, local.tm_sec};
        cachedSecond = now;
    }
    return cached;
}

namespace {

std::string_view TypeName(Engine::LogType type) {
    switch (type) {
        case Engine::LogType::Error: return "Error";
        case Engine::LogType::Warning: return "Warning";
        case Engine::LogType::Exception: return "Exception";
        case Engine::LogType::Log: break;
    }
    return "Log";
}

// Expects v of zero or more and keeps its last two digits: 7 gives "07".
void AppendTwoDigits(std::string& out, int v) {
    out += static_cast<char>('0' + (v / 10) % 10);
    out += static_cast<char>('0' + v % 10);
}

}  // namespace

std::string FormatLogLine(std::string_view condition, std::string_view stackTrace, Engine::LogType type,
                          TimeOfDay at) {
    const bool withTrace = (type == Engine::LogType::Error || type == Engine::LogType::Exception) &&
                           !stackTrace.empty();
    std::string line;
    // 22 is 11 for "[09:05:07] ", 9 for "Exception", the longest type name, and one each for the
    // space and the final newline.
    line.reserve(22 + condition.size() + (withTrace ? stackTrace.size() + 1 : 0));
    line += '[';
    AppendTwoDigits(line, at.hour);
    line += ':';
    AppendTwoDigits(line, at.minute);
    line += ':';
    AppendTwoDigits(line, at.second);
    line += "] ";
    line += TypeName(type);
    line += ' ';
    line += condition;
    if (withTrace) {
        line += '\n';
        line += stackTrace;
    }
    // The prefix makes back() valid even for an empty message; text that already ends in a newline
    // gets no second one.
    if (line.back() != '\n') line += '\n';
    if (!Engine::Utf8::IsWellFormed(line)) line = Engine::Utf8::Sanitize(line);
    return line;
}

// Cuts without splitting a UTF-8 character. "aé" is the bytes 61 C3 A9; with maxBytes 2 the byte
// at the cut is A9, a continuation byte, so the cut moves back to 1 and "a" remains.
std::string TrimToBytes(std::string_view text, std::int32_t maxBytes) {
    if (maxBytes <= 0) return {};
    if (text.size() <= static_cast<std::size_t>(maxBytes)) return std::string(text);
    std::size_t cut = static_cast<std::size_t>(maxBytes);
    // Step back to the first byte of the character the limit falls in.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

std::string CaptureLine(std::string_view condition, std::string_view stackTrace, Engine::LogType type,
                        std::int32_t maxBytes) {
    std::string line = FormatLogLine(condition, stackTrace, type, LocalTimeOfDay());
    if (line.size() > static_cast<std::size_t>(maxBytes)) line = TrimToBytes(line, maxBytes);
    return line;
}

// bytes must be the line's size, because the same count is subtracted at eviction. With 2097100
// bytes held, a 100-byte line evicts from the front until at most 2097052 remain. A line larger
// than the limit would empty the ring and still be stored; OnLog cuts its lines beforehand.
void ClientLogRing::Add(std::string line, std::int32_t bytes) {
    std::lock_guard lock(Gate);
    while (!Entries.empty() && _bytes + bytes > _maxBytes) {
        _bytes -= Entries.front().Bytes;
        Entries.pop_front();
        _truncated = true;
    }
    Entries.push_back(Entry{std::move(line), bytes});
    _bytes += bytes;
}

std::string ClientLogRing::Copy(std::string_view marker) const {
    std::lock_guard lock(Gate);
    std::string out;
    out.reserve(static_cast<std::size_t>(_bytes) + (_truncated ? marker.size() : 0));
    if (_truncated) out += marker;
    for (const Entry& e : Entries) out += e.Text;
    return out;
}

}  // namespace Internal

struct ClientLogBuffer::State {
    Internal::ClientLogRing ring{MaxBytes};
    // Install claims this with a single exchange, so a second call cannot register OnLog again and
    // store lines twice.
    std::atomic<bool> _installed{false};
    // Written once by Install before OnLog is registered; only read afterwards.
    std::atomic<bool> _useFile{false};
};

ClientLogBuffer::State& ClientLogBuffer::Shared() {
    static State* state = new State();  // never destroyed: threads may log during exit
    return *state;
}

ENGINE_STARTUP_HOOK(ClientLogBuffer, Install, Engine::StartupStage::BeforeFirstScene);

void ClientLogBuffer::Install() {
    State& s = Shared();
    if (s._installed.exchange(true)) return;
    // Files on devices only: an editor run targeting Android keeps the memory ring.
    const bool android =
        Engine::Application::Platform() == Engine::Platform::Android && !Engine::Application::IsEditor();
    if (android) s._useFile.store(ClientLogFile::TryOpen(Engine::Application::PersistentDataFolder()));
    Engine::Log::AddMessageHandler(&ClientLogBuffer::OnLog);
    // Comes after the registration, so that the warning itself is captured, in the memory ring.
    if (android && !s._useFile.load()) Engine::Log::Warning("[ClientLogBuffer] 日志文件打开失败，回退内存缓冲");
}

void ClientLogBuffer::OnLog(const std::string& condition, const std::string& stackTrace, Engine::LogType type) {
    // Formatting and cutting happen outside every lock; each line is then stored whole under one,
    // and the two sides never hold their locks together.
    std::string line = Internal::CaptureLine(condition, stackTrace, type, MaxBytes);
    // The cast cannot overflow: CaptureLine has cut the line to MaxBytes.
    const auto bytes = static_cast<std::int32_t>(line.size());
    State& s = Shared();
    if (s._useFile.load(std::memory_order_acquire))
        ClientLogFile::Append(line, bytes);
    else
        s.ring.Add(std::move(line), bytes);
}

std::string ClientLogBuffer::CopyRecent() {
    State& s = Shared();
    if (s._useFile.load(std::memory_order_acquire)) return ClientLogFile::ReadRecent(MaxBytes);
    return s.ring.Copy(TruncationMarker);
}

}  // namespace Velmo
