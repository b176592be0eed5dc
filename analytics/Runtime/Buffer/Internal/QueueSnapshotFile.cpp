/*
 * Wraps an event-list payload in a checksummed JSON envelope and unwraps it again, picks which of
 * two files takes the next envelope, and does the POSIX work on those files and the lock file. For
 * a write, NextSnapshotTarget supplies generation and slot, EncodeSnapshot the bytes, and
 * WriteFileDurably fills that slot's file, so the other file survives a write cut short. For a
 * read, ReadWholeFile bounds the size before DecodeSnapshot parses and checks. Error numbers
 * become exceptions in ThrowForErrno. The functions keep no state between calls except the test
 * hook, which a mutex guards.
 */
#include "analytics/Runtime/Buffer/Internal/QueueSnapshotFile.h"

#include "Engine/Util/Crypto.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Json.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RuRoviVevuzivad::Analytics::Internal {

namespace {

// Takes the error number as an argument because a cleanup close between the failure and the throw
// may overwrite errno; that is why callers save it first.
[[noreturn]] void ThrowForErrno(int err, const std::string& what) {
    std::string message = what + ": " + std::strerror(err);
    if (err == EACCES || err == EPERM) throw Engine::UnauthorizedAccessException(message);
    throw Engine::IOException(message);
}

// Escapes as the event-list writer does, so the payload text round-trips byte for byte.
void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    out.push_back('"');
    // Start of the bytes not yet copied, so plain stretches go out in one append. For a"b the
    // quote at index 1 flushes a, appends the escape and sets run to 2; the last flush copies b.
    std::size_t run = 0;
    auto flush = [&](std::size_t end) {
        out.append(text.data() + run, end - run);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        const char* escape = nullptr;
        std::size_t width = 1;
        // Six characters plus the terminating zero that append relies on. Declared outside the
        // switch because escape may still point into it afterwards.
        char unicode[7] = {};
        switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\b': escape = "\\b"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\f': escape = "\\f"; break;
        case '\r': escape = "\\r"; break;
        default:
            if (c < 0x20) {
                unicode[0] = '\\'; unicode[1] = 'u'; unicode[2] = '0'; unicode[3] = '0';
                unicode[4] = Hex[c >> 4]; unicode[5] = Hex[c & 15];
                escape = unicode;
            } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
                // U+0085 is the two bytes C2 85 in UTF-8, so both must be consumed; U+2028 and
                // U+2029 below take three bytes each.
                escape = "\\u0085";
                width = 2;
            } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                        static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                escape = static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                width = 3;
            }
        }
        if (!escape) continue;
        flush(i);
        out.append(escape);
        // The loop's own increment steps over the last byte of the sequence.
        i += width - 1;
        run = i + 1;
    }
    flush(text.size());
    out.push_back('"');
}

[[noreturn]] void Invalid(const char* why) { throw Engine::InvalidDataException(why); }

void SyncDirectoryOf(const std::string& path) {
    // A bare file name has an empty parent path; the current directory is opened in its place.
    std::string dir = std::filesystem::path(path).parent_path().string();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Namespace-scope rather than function-local: built before main, so they outlive the exit-time
// join of the writers that call the hook.
std::mutex hookMutex;
std::function<void()> beforeSnapshotWriteHook;

}  // namespace

std::string SnapshotChecksum(std::string_view payload) {
    auto digest = Engine::Crypto::Sha256(payload);
    // Encodes the 32 raw digest bytes, not their hex text, which gives the 44 characters.
    return Engine::Crypto::Base64Encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string EncodeSnapshot(std::int64_t generation, std::string_view payload) {
    std::string out;
    // Only an estimate, an eighth extra for escapes and 128 bytes for the envelope; with more
    // escapes the string simply grows.
    out.reserve(payload.size() + payload.size() / 8 + 128);
    out.append("{\"Version\":").append(std::to_string(SnapshotVersion));
    out.append(",\"Generation\":").append(std::to_string(generation));
    out.append(",\"Payload\":");
    AppendJsonString(out, payload);
    out.append(",\"Checksum\":");
    AppendJsonString(out, SnapshotChecksum(payload));
    out.push_back('}');
    return out;
}

QueueSnapshot DecodeSnapshot(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    nlohmann::json doc = Engine::Json::Parse(bytes, 8);
    if (doc.is_null()) Invalid("The snapshot is null.");
    if (!doc.is_object()) throw Engine::JsonException("The snapshot is not a JSON object.");

    QueueSnapshot snapshot;
    // Read at 64 bits and range-checked, so an oversized number never wraps into a valid one.
    auto readInteger = [&](std::string_view name, std::int64_t min, std::int64_t max) -> std::int64_t {
        const nlohmann::json* member = Engine::Json::FindMember(doc, name);
        // An absent or null member reads as 0, which is neither a supported version nor a valid
        // generation, so it ends in InvalidDataException below and not in JsonException.
        if (!member || member->is_null()) return 0;
        // A value such as 9223372036854775808 is held as unsigned and would turn negative when
        // read as a signed 64-bit number, so it is refused before the conversion.
        bool fits = member->is_number_integer() &&
                    !(member->is_number_unsigned() &&
                      member->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        std::int64_t value = fits ? member->get<std::int64_t>() : 0;
        if (!fits || value < min || value > max)
            throw Engine::JsonException("The member " + std::string(name) + " is not an integer of its type.");
        return value;
    };
    snapshot.Version = static_cast<std::int32_t>(readInteger("Version", std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
    snapshot.Generation = readInteger("Generation", std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max());
    const nlohmann::json* payload = Engine::Json::FindMember(doc, "Payload");
    const nlohmann::json* checksum = Engine::Json::FindMember(doc, "Checksum");
    // Types are judged before values: a numeric Payload gives JsonException even when the version
    // is unsupported as well.
    for (const nlohmann::json* member : {payload, checksum})
        if (member && !member->is_null() && !member->is_string())
            throw Engine::JsonException("A text member holds another JSON type.");

    if (snapshot.Version != SnapshotVersion) Invalid("Unsupported snapshot version.");
    if (snapshot.Generation < 1) Invalid("Invalid snapshot generation.");
    if (!payload || !payload->is_string()) Invalid("The snapshot has no payload.");
    snapshot.Payload = payload->get<std::string>();
    if (checksum && checksum->is_string()) snapshot.Checksum = checksum->get<std::string>();
    // The checksum is recomputed over the unescaped payload, so it does not depend on how the
    // envelope was escaped or spaced.
    if (!checksum || !checksum->is_string() || snapshot.Checksum != SnapshotChecksum(snapshot.Payload))
        Invalid("The snapshot checksum does not match.");
    return snapshot;
}

std::string SnapshotPathForSlot(const std::string& directory, int slot) {
    return (std::filesystem::path(directory) / ("queue." + std::to_string(slot) + ".json")).string();
}

// Expects newest to be 0 or more: a negative odd number has remainder -1, which matches no slot.
SnapshotTarget NextSnapshotTarget(std::int64_t newest, int newestSlot) {
    SnapshotTarget target;
    // With no known file the slot follows from parity, so newest 0 gives slot 1. Otherwise it is
    // the other file, whatever the parity of newest says.
    target.Slot = newestSlot < 0 ? static_cast<int>(1 - newest % 2) : 1 - newestSlot;
    // Keeps generation modulo 2 equal to the slot. Newest 5 in slot 1 leads to slot 0 and 6; if 5
    // sits in slot 0, slot 1 gets 7, because 6 would name slot 0.
    std::int64_t step = newest % 2 != target.Slot ? 1 : 2;
    // Subtracts from the maximum because newest + step could itself overflow, which is undefined
    // for signed integers.
    if (newest <= std::numeric_limits<std::int64_t>::max() - step) {
        target.Generation = newest + step;
    } else {
        // Restarts at the smallest positive generation of the slot's parity: the maximum,
        // 9223372036854775807, held in slot 1 leads to slot 0 with generation 2.
        target.Generation = target.Slot == 0 ? 2 : 1;
        target.RemoveOther = true;
    }
    return target;
}

void CreateDirectories(const std::string& directory) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) ThrowForErrno(ec.value(), "Could not create the directory '" + directory + "'");
    if (!std::filesystem::is_directory(directory, ec))
        throw Engine::IOException("The path '" + directory + "' is not a directory.");
}

int AcquireQueueLease(const std::string& directory) {
    std::string path = (std::filesystem::path(directory) / "queue.lock").string();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) ThrowForErrno(errno, "Could not open '" + path + "'");
    // The lock belongs to this open of the file, so a second open in the same process conflicts
    // too; LOCK_NB reports that as EWOULDBLOCK.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            throw Engine::IOException("The process cannot access the file '" + path +
                                      "' because it is being used by another process.");
        ThrowForErrno(err, "Could not lock '" + path + "'");
    }
    return fd;
}

// The lock file stays on disk. Unlinking it would let another process lock a new file of the same
// name while an older descriptor still held the old one.
void ReleaseQueueLease(int fd) noexcept {
    if (fd >= 0) ::close(fd);  // closing the last descriptor drops the lock
}

bool ReadWholeFile(const std::string& path, std::int64_t maxBytes, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is no error, and out keeps its former content.
        if (errno == ENOENT) return false;
        ThrowForErrno(errno, "Could not open '" + path + "'");
    }
    // Closes the descriptor on every way out below, the throwing ones included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) ThrowForErrno(errno, "Could not stat '" + path + "'");
    if (!S_ISREG(st.st_mode)) throw Engine::IOException("'" + path + "' is not a regular file.");
    // Must come before the resize, so an oversized file never causes a matching allocation.
    if (st.st_size > maxBytes) Invalid("The snapshot file exceeds the size limit.");
    out.clear();
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowForErrno(errno, "Could not read '" + path + "'");
        }
        if (n == 0) break;  // shrank under us; what we have is judged by the checks
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    // A file that grew while we read is judged by its size limit too.
    char extra;
    // With maxBytes 100 and 100 bytes read, one further byte is refused; growth that stays within
    // the limit is ignored and the bytes already read are returned.
    ssize_t more = ::read(fd, &extra, 1);
    if (more > 0 && static_cast<std::int64_t>(done) + 1 > maxBytes) Invalid("The snapshot file exceeds the size limit.");
    return true;
}

void WriteFileDurably(const std::string& path, std::string_view bytes) {
    struct stat st {};
    // Has to be asked before the open, since O_CREAT makes the file exist.
    bool existed = ::stat(path.c_str(), &st) == 0;
    // O_TRUNC discards the old content at once, so a crash before the fsync can leave a partial
    // file. Never pass the path of the only good snapshot.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) ThrowForErrno(errno, "Could not create '" + path + "'");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ThrowForErrno(err, "Could not write '" + path + "'");
        }
        // write may accept fewer bytes than asked; the loop goes on from there.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        ThrowForErrno(err, "Could not flush '" + path + "'");
    }
    if (::close(fd) != 0) ThrowForErrno(errno, "Could not close '" + path + "'");
    // A new name is only durable once its directory entry is.
    if (!existed) SyncDirectoryOf(path);
}

void RemoveFileDurably(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        // Already gone counts as removed.
        if (errno == ENOENT) return;
        ThrowForErrno(errno, "Could not remove '" + path + "'");
    }
    SyncDirectoryOf(path);
}

void SetBeforeSnapshotWriteHook(std::function<void()> hook) {
    std::lock_guard lock(hookMutex);
    beforeSnapshotWriteHook = std::move(hook);
}

void RunBeforeSnapshotWriteHook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(hookMutex);
        // Copied so that the call happens without the lock: a hook that blocks would otherwise
        // stall the setter, and one that sets a hook would deadlock.
        hook = beforeSnapshotWriteHook;
    }
    if (hook) hook();
}

}  // namespace RuRoviVevuzivad::Analytics::Internal
