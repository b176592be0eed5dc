#include "Scripts/AOT/Boot/ClientLogBuffer.h"

#include "Engine/Util/Utf8.h"
#include "Scripts/AOT/Boot/ClientLogFile.h"
#include "Scripts/AOT/Boot/Internal/ClientLogBufferRules.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

namespace Velmo {

namespace Internal {

TimeOfDay LocalTimeOfDay() {
    // localtime_r takes the C library's time-zone lock, so its answer is kept for the rest of the
    // second: the second and its hour, minute and second of the day in one word any thread may read.
    static std::atomic<std::uint64_t> cached{0};
    constexpr int FieldBits = 6, TimeBits = 3 * FieldBits;
    constexpr std::uint64_t Field = (1u << FieldBits) - 1;
    const std::time_t now = std::time(nullptr);
    std::uint64_t packed = cached.load(std::memory_order_relaxed);
    if (now <= 0 || (packed >> TimeBits) != static_cast<std::uint64_t>(now)) {
        std::tm local{};
        if (::localtime_r(&now, &local) == nullptr) return {};
        packed = (static_cast<std::uint64_t>(now) << TimeBits) | (static_cast<std::uint64_t>(local.tm_hour) << 2 * FieldBits) |
                 (static_cast<std::uint64_t>(local.tm_min) << FieldBits) | static_cast<std::uint64_t>(local.tm_sec);
        if (now > 0) cached.store(packed, std::memory_order_relaxed);
    }
    return {static_cast<int>(packed >> 2 * FieldBits & Field), static_cast<int>(packed >> FieldBits & Field),
            static_cast<int>(packed & Field)};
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

// TypeName's sizes, for the ring's bookkeeping under its lock.
std::size_t TypeNameBytes(std::uint8_t type) {
    constexpr std::uint8_t sizes[] = {3, 7, 5, 9};  // Log, Warning, Error, Exception
    static_assert(static_cast<int>(Engine::LogType::Log) == 0 && static_cast<int>(Engine::LogType::Warning) == 1 &&
                  static_cast<int>(Engine::LogType::Error) == 2 && static_cast<int>(Engine::LogType::Exception) == 3);
    return type < 4 ? sizes[type] : 3;
}

constexpr std::size_t TimeHeadBytes = 11;  // "[HH:mm:ss] "

// The pieces of one line before it is formatted, and its exact size. Ill-formed UTF-8 is replaced
// piece by piece, which gives the same bytes as replacing it in the whole line: a bad sequence
// never reaches across the ASCII separators between the pieces.
class LineParts {
public:
    LineParts(std::string_view condition, std::string_view stackTrace, Engine::LogType type) : type(type) {
        const bool withTrace =
            (type == Engine::LogType::Error || type == Engine::LogType::Exception) && !stackTrace.empty();
        this->condition = Clean(condition, _cleanCondition);
        trace = withTrace ? Clean(stackTrace, _cleanTrace) : std::string_view{};
        const char last = !trace.empty() ? trace.back() : !this->condition.empty() ? this->condition.back() : ' ';
        finalLineFeed = last != '\n';
        bytes = TimeHeadBytes + TypeName(type).size() + 1 + this->condition.size() +
                (trace.empty() ? 0 : 1 + trace.size()) + (finalLineFeed ? 1 : 0);
    }
    LineParts(const LineParts&) = delete;
    LineParts& operator=(const LineParts&) = delete;

    Engine::LogType type;
    std::string_view condition, trace;  // trace: empty unless the line shows it
    bool finalLineFeed = false;
    std::size_t bytes = 0;  // of the formatted line

private:
    static std::string_view Clean(std::string_view text, std::string& storage) {
        if (Engine::Utf8::IsWellFormed(text)) return text;
        storage = Engine::Utf8::Sanitize(text);
        return storage;
    }
    std::string _cleanCondition, _cleanTrace;
};

char* PutTwoDigits(char* out, int v) {
    out[0] = static_cast<char>('0' + (v / 10) % 10);
    out[1] = static_cast<char>('0' + v % 10);
    return out + 2;
}

char* PutText(char* out, std::string_view text) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Writes the formatted line into out, which has room for its size; returns the end.
char* PutLine(char* out, Engine::LogType type, TimeOfDay at, std::string_view condition, std::string_view trace,
              bool finalLineFeed) {
    *out++ = '[';
    out = PutTwoDigits(out, at.hour);
    *out++ = ':';
    out = PutTwoDigits(out, at.minute);
    *out++ = ':';
    out = PutTwoDigits(out, at.second);
    *out++ = ']';
    *out++ = ' ';
    out = PutText(out, TypeName(type));
    *out++ = ' ';
    out = PutText(out, condition);
    if (!trace.empty()) {
        *out++ = '\n';
        out = PutText(out, trace);
    }
    if (finalLineFeed) *out++ = '\n';
    return out;
}

std::string Format(const LineParts& parts, TimeOfDay at) {
    std::string line(parts.bytes, '\0');
    PutLine(line.data(), parts.type, at, parts.condition, parts.trace, parts.finalLineFeed);
    return line;
}

}  // namespace

std::string FormatLogLine(std::string_view condition, std::string_view stackTrace, Engine::LogType type,
                          TimeOfDay at) {
    const LineParts parts(condition, stackTrace, type);
    return Format(parts, at);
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

// One entry of the ring as it lies in the byte ring, followed by its texts. Its own size never
// exceeds its line's (the time head alone is longer), so the byte ring needs only room for
// maxBytes of lines plus one header, for a line kept formatted.
struct ClientLogRing::Header {
    static constexpr std::uint8_t Formatted = 0xFF;  // kind of a line kept as it stands
    static constexpr std::uint32_t LineFeedBit = 0x80000000u;

    std::uint32_t condition = 0;  // bytes of the message text (of the whole line when Formatted) | LineFeedBit
    std::uint32_t trace = 0;      // bytes of the stack trace the line shows
    std::uint8_t kind = 0;        // Engine::LogType, or Formatted
    std::uint8_t hour = 0, minute = 0, second = 0;

    std::size_t ConditionBytes() const { return condition & ~LineFeedBit; }
    bool FinalLineFeed() const { return (condition & LineFeedBit) != 0; }
    std::size_t Stored() const { return sizeof(Header) + ConditionBytes() + trace; }
    Engine::LogType Type() const { return static_cast<Engine::LogType>(kind); }
    std::int64_t LineBytes() const {
        if (kind == Formatted) return static_cast<std::int64_t>(ConditionBytes());
        return static_cast<std::int64_t>(TimeHeadBytes + TypeNameBytes(kind) + 1 + ConditionBytes() +
                                         (trace ? 1 + trace : 0) + (FinalLineFeed() ? 1 : 0));
    }
};

ClientLogRing::ClientLogRing(std::int32_t maxBytes)
    : _maxBytes(std::max<std::int32_t>(maxBytes, 0)),
      // Room for the bound (plus one header, for a line kept formatted) would do; four times as much
      // lets the entries wander through memory that has long left the other cores' caches, so that
      // loggers on many threads do not pull each other's freshly written lines across under the lock.
      // Pages are taken only as the ring first passes over them.
      _capacity(4 * static_cast<std::size_t>(_maxBytes) + sizeof(Header)),
      _data(new char[_capacity]) {
    static_assert(sizeof(Header) == 12);
}

inline std::size_t ClientLogRing::Write(std::size_t pos, const void* src, std::size_t n) {
    const std::size_t first = std::min(n, _capacity - pos);
    if (first) std::memcpy(_data.get() + pos, src, first);
    if (n > first) std::memcpy(_data.get(), static_cast<const char*>(src) + first, n - first);
    return Advance(pos, n);
}

inline void ClientLogRing::Read(std::size_t pos, void* dst, std::size_t n) const {
    const std::size_t first = std::min(n, _capacity - pos);
    if (first) std::memcpy(dst, _data.get() + pos, first);
    if (n > first) std::memcpy(static_cast<char*>(dst) + first, _data.get(), n - first);
}

inline std::size_t ClientLogRing::Advance(std::size_t pos, std::size_t n) const {
    // No division: this runs under the lock on every line.
    pos += n;
    return pos >= _capacity ? pos - _capacity : pos;
}

inline void ClientLogRing::EvictOldest() {
    Header h;
    Read(_head, &h, sizeof h);
    _bytes -= h.LineBytes();
    _used -= h.Stored();
    _head = _used == 0 ? 0 : Advance(_head, h.Stored());
    _truncated = true;
}

void ClientLogRing::Store(const Header& header, std::string_view first, std::string_view second,
                          std::int32_t bytes) {
    const std::size_t need = sizeof(Header) + first.size() + second.size();
    std::lock_guard lock(Gate);
    // The byte ring runs out only after the line bound does; the second test guards the storage.
    while (_used > 0 && (_bytes + bytes > _maxBytes || _used + need > _capacity)) EvictOldest();
    std::size_t pos = Advance(_head, _used);
    pos = Write(pos, &header, sizeof header);
    pos = Write(pos, first.data(), first.size());
    Write(pos, second.data(), second.size());
    _used += need;
    _bytes += bytes;
}

void ClientLogRing::AddLine(std::string_view line, std::int32_t bytes) {
    line = line.substr(0, static_cast<std::size_t>(_maxBytes));  // callers cut it already
    bytes = std::min(bytes, _maxBytes);
    Header h;
    h.kind = Header::Formatted;
    h.condition = static_cast<std::uint32_t>(line.size());
    Store(h, line, {}, bytes);
}

void ClientLogRing::Add(std::string_view condition, std::string_view stackTrace, Engine::LogType type,
                        TimeOfDay at) {
    const LineParts parts(condition, stackTrace, type);
    if (parts.bytes > static_cast<std::size_t>(_maxBytes)) {
        const std::string line = TrimToBytes(Format(parts, at), _maxBytes);
        AddLine(line, static_cast<std::int32_t>(line.size()));
        return;
    }
    Header h;
    h.condition = static_cast<std::uint32_t>(parts.condition.size()) | (parts.finalLineFeed ? Header::LineFeedBit : 0);
    h.trace = static_cast<std::uint32_t>(parts.trace.size());
    h.kind = static_cast<std::uint8_t>(type);
    h.hour = static_cast<std::uint8_t>(at.hour);
    h.minute = static_cast<std::uint8_t>(at.minute);
    h.second = static_cast<std::uint8_t>(at.second);
    Store(h, parts.condition, parts.trace, static_cast<std::int32_t>(parts.bytes));
}

std::string ClientLogRing::Copy(std::string_view marker) const {
    // Take the raw entries under the lock and format them after it, so loggers wait only for a copy.
    std::string raw;
    std::int64_t bytes = 0;
    bool truncated = false;
    {
        std::lock_guard lock(Gate);
        raw.resize(_used);
        Read(_head, raw.data(), _used);
        bytes = _bytes;
        truncated = _truncated;
    }
    std::string out(static_cast<std::size_t>(bytes) + (truncated ? marker.size() : 0), '\0');
    char* at = out.data();
    char* const end = at + out.size();
    if (truncated) at = PutText(at, marker);
    for (std::size_t pos = 0; pos + sizeof(Header) <= raw.size();) {
        Header h;
        std::memcpy(&h, raw.data() + pos, sizeof h);
        // The counts always agree; the test only keeps a broken entry from writing past the text.
        if (h.Stored() > raw.size() - pos || h.LineBytes() > end - at) break;
        const std::string_view condition(raw.data() + pos + sizeof h, h.ConditionBytes());
        const std::string_view trace(condition.data() + condition.size(), h.trace);
        if (h.kind == Header::Formatted)
            at = PutText(at, condition);
        else
            at = PutLine(at, h.Type(), {h.hour, h.minute, h.second}, condition, trace, h.FinalLineFeed());
        pos += h.Stored();
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

void CaptureToRing(ClientLogRing& ring, std::string_view condition, std::string_view stackTrace,
                   Engine::LogType type) {
    ring.Add(condition, stackTrace, type, LocalTimeOfDay());
}

void CaptureToFile(std::string_view condition, std::string_view stackTrace, Engine::LogType type,
                   std::int32_t maxBytes) {
    // Formatted outside every lock, on the stack for ordinary lines; the file side writes it whole.
    const LineParts parts(condition, stackTrace, type);
    const TimeOfDay at = LocalTimeOfDay();
    char stack[512];
    if (parts.bytes <= sizeof stack && parts.bytes <= static_cast<std::size_t>(maxBytes)) {
        PutLine(stack, type, at, parts.condition, parts.trace, parts.finalLineFeed);
        AppendCapturedLine(std::string_view(stack, parts.bytes), static_cast<std::int32_t>(parts.bytes));
        return;
    }
    std::string line = Format(parts, at);
    if (line.size() > static_cast<std::size_t>(maxBytes)) line = TrimToBytes(line, maxBytes);
    AppendCapturedLine(line, static_cast<std::int32_t>(line.size()));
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
    // Counting and cutting happen outside every lock; each line is then stored whole under one, and
    // the two sides never hold their locks together.
    State& s = Shared();
    if (s._useFile.load(std::memory_order_acquire))
        Internal::CaptureToFile(condition, stackTrace, type, MaxBytes);
    else
        Internal::CaptureToRing(s.ring, condition, stackTrace, type);
}

std::string ClientLogBuffer::CopyRecent() {
    State& s = Shared();
    if (s._useFile.load(std::memory_order_acquire)) return ClientLogFile::ReadRecent(MaxBytes);
    return s.ring.Copy(TruncationMarker);
}

}  // namespace Velmo
