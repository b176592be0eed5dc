#include "Scripts/AOT/Boot/ClientLogFile.h"

#include "Engine/Log/Log.h"
#include "Engine/Util/Utf8.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmo {

namespace {

namespace fs = std::filesystem;

struct FileState {
    std::mutex Gate;
    std::optional<std::string> _dir;
    int _fd = -1;  // the open current file; a line is one write(2) straight to the OS
    std::string _currentPath;  // of _fd, for error messages
    std::int64_t _bytes = 0;
    bool _failed = false;
};

FileState& State() {
    static FileState* state = new FileState();  // never destroyed: threads may log during exit
    return *state;
}

// err is a parameter because building the message may itself change errno.
[[noreturn]] void ThrowErrno(const char* what, const std::string& path, int err) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(err));
}

// POSIX takes no share locks, so other readers and writers of the files are never shut out.
int OpenRead(const std::string& path) {
    int fd;
    // A signal can interrupt open, which is then tried again; other errors leave errno for
    // ReadTail, which treats a missing file as empty.
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes the whole line or none of it: when the OS takes only its first bytes (file-size limit,
// full disk), they are cut off again, so that the file still ends with its last whole line and a
// read never returns the fragment as a line of its own.
void WriteLine(int fd, std::string_view text, const std::string& path) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since fstat and ftruncate below can overwrite errno.
            const int err = errno;
            struct stat st {};
            if (written > 0 && ::fstat(fd, &st) == 0) {
                // With 40 bytes of a line written and the file now 1000 bytes long, it is cut back
                // to 960.
                const off_t keep = st.st_size > static_cast<off_t>(written) ? st.st_size - static_cast<off_t>(written) : 0;
                while (::ftruncate(fd, keep) != 0 && errno == EINTR) {
                }
            }
            ThrowErrno("write", path, err);
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

// Needs _dir to be set: reading an empty optional is undefined. ReadRecent checks it, and an open
// descriptor implies it.
std::string ClientLogFile::CurrentPath() { return *State()._dir + "/" + std::string(CurrentName); }
std::string ClientLogFile::PreviousPath() { return *State()._dir + "/" + std::string(PreviousName); }

void ClientLogFile::CloseUnlocked() {
    FileState& s = State();
    if (s._fd >= 0) {
        ::close(s._fd);
        // -1 keeps a second call from closing a number the system may have given to another file.
        s._fd = -1;
    }
}

void ClientLogFile::RotateUnlocked() {
    FileState& s = State();
    CloseUnlocked();
    const std::string current = CurrentPath();
    const std::string previous = PreviousPath();
    std::error_code ec;
    if (fs::exists(current, ec)) {
        fs::remove(previous, ec);
        if (ec) throw std::runtime_error("delete " + previous + ": " + ec.message());
        fs::rename(current, previous, ec);
        if (ec) throw std::runtime_error("rename " + current + ": " + ec.message());
    } else if (ec) {
        throw std::runtime_error("stat " + current + ": " + ec.message());
    }
    int fd;
    do fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) ThrowErrno("open", current, errno);
    s._fd = fd;
    s._currentPath = current;
    s._bytes = 0;
}

bool ClientLogFile::TryOpen(std::string_view dir) {
    if (dir.empty()) return false;
    FileState& s = State();
    std::lock_guard lock(s.Gate);
    try {
        s._failed = false;
        CloseUnlocked();
        std::error_code ec;
        fs::create_directories(fs::path(std::string(dir)), ec);
        if (ec) throw std::runtime_error("create " + std::string(dir) + ": " + ec.message());
        // Must precede RotateUnlocked, which builds its paths from it.
        s._dir = std::string(dir);
        RotateUnlocked();
        return s._fd >= 0;
    } catch (const std::exception&) {
        s._failed = true;
        CloseUnlocked();
        return false;
    }
}

void ClientLogFile::Append(std::string_view text, std::int32_t bytes) {
    if (bytes <= 0 || text.empty()) return;
    // The files are UTF-8: ill-formed input is replaced, never written as it stands.
    if (!Engine::Utf8::IsWellFormed(text)) {
        AppendWellFormed(Engine::Utf8::Sanitize(text), bytes);
        return;
    }
    AppendWellFormed(text, bytes);
}

void Internal::AppendCapturedLine(std::string_view text, std::int32_t bytes) {
    if (bytes <= 0 || text.empty()) return;
    ClientLogFile::AppendWellFormed(text, bytes);
}

void ClientLogFile::AppendWellFormed(std::string_view text, std::int32_t bytes) {
    FileState& s = State();
    std::optional<std::string> error;
    {
        std::lock_guard lock(s.Gate);
        if (s._failed || s._fd < 0) return;
        try {
            WriteLine(s._fd, text, s._currentPath);
            s._bytes += bytes;
            if (s._bytes > MaxFileBytes) RotateUnlocked();
        } catch (const std::exception& e) {
            s._failed = true;
            CloseUnlocked();
            error = e.what();
        }
    }
    if (error) Engine::Log::Warning("[ClientLogFile] 写入失败，停止落盘：" + *error);
}

ClientLogFile::Tail ClientLogFile::ReadTail(const std::string& path, std::int32_t maxBytes) {
    Tail tail;
    if (maxBytes <= 0 || path.empty()) return tail;
    int fd = OpenRead(path);
    if (fd < 0) {
        if (errno == ENOENT) return tail;
        ThrowErrno("open", path, errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) ThrowErrno("stat", path, errno);
    const std::int64_t length = st.st_size;
    if (length <= 0) return tail;
    std::int64_t start = 0;
    if (length > maxBytes) {
        tail.Truncated = true;
        // For 5000 bytes and maxBytes 2000, reading starts at 3000.
        start = length - maxBytes;
    }
    std::string raw(static_cast<std::size_t>(length - start), '\0');
    std::size_t got = 0;
    while (got < raw.size()) {
        ssize_t n = ::pread(fd, raw.data() + got, raw.size() - got, static_cast<off_t>(start + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("read", path, errno);
        }
        // The file ended sooner than fstat said; what was read is kept.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    raw.resize(got);
    // Taken before any repair of the text, which can change its length, so the budget in
    // ReadRecentUnlocked is counted in file bytes.
    tail.TakenBytes = static_cast<std::int32_t>(got);
    if (tail.Truncated) {
        // The first line is partial: the read began inside it.
        std::size_t lf = raw.find('\n');
        if (lf == std::string::npos || lf + 1 == raw.size())
            raw.clear();
        else
            raw.erase(0, lf + 1);
    }
    tail.Text = Engine::Utf8::IsWellFormed(raw) ? std::move(raw) : Engine::Utf8::Sanitize(raw);
    return tail;
}

// The current file has first claim on maxBytes: if it takes 500000 of 2097152, the previous one
// gets up to 1597152, and nothing when the current one was itself cut. The marker and the
// separator come on top.
std::string ClientLogFile::ReadRecentUnlocked(std::int32_t maxBytes) {
    Tail current = ReadTail(CurrentPath(), maxBytes);
    Tail previous;
    if (!current.Truncated && current.TakenBytes < maxBytes)
        previous = ReadTail(PreviousPath(), maxBytes - current.TakenBytes);
    std::string out;
    out.reserve(TruncationMarker.size() + previous.Text.size() + LaunchSeparator.size() + current.Text.size());
    if (current.Truncated || previous.Truncated) out += TruncationMarker;
    if (!previous.Text.empty()) out += previous.Text;
    if (!previous.Text.empty() && !current.Text.empty()) out += LaunchSeparator;
    out += current.Text;
    return out;
}

// Both files are read under one lock, so no rotation can fall between the two reads.
std::string ClientLogFile::ReadRecent(std::int32_t maxBytes) {
    FileState& s = State();
    std::string error;
    {
        std::lock_guard lock(s.Gate);
        if (maxBytes <= 0 || !s._dir) return "";
        // Lines reach the OS with each write, so there is nothing buffered to flush first.
        try {
            return ReadRecentUnlocked(maxBytes);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    Engine::Log::Warning("[ClientLogFile] 读取日志失败：" + error);
    return "";
}

void ClientLogFile::Close() {
    std::lock_guard lock(State().Gate);
    CloseUnlocked();
}

}  // namespace Velmo
