// The on-disk side of the file queue store: the snapshot codec (checksummed JSON envelope around
// an event-list payload), the exclusive lease on "queue.lock", and whole-file reads and durable
// writes. Used by FileAnalyticsQueueStore only; tests reach the rules here directly.
// Every failure throws one of four fixed kinds: InvalidDataException (size limit, failed checks),
// JsonException (malformed text), UnauthorizedAccessException (access denied), IOException (the rest).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace RuRoviVevuzivad::Analytics::Internal {

inline constexpr std::int32_t SnapshotVersion = 2;

struct QueueSnapshot {
    std::int32_t Version = 0;
    std::int64_t Generation = 0;
    std::string Payload;
    std::string Checksum;
};

// Base64 (44 characters) of the SHA-256 digest of the payload bytes.
std::string SnapshotChecksum(std::string_view payload);

// The file bytes of one snapshot: {"Version":2,"Generation":g,"Payload":"…","Checksum":"…"}.
std::string EncodeSnapshot(std::int64_t generation, std::string_view payload);

// Reads file bytes back (a leading byte-order mark is skipped) and applies every check: JSON null,
// Version other than 2, Generation below 1, missing Payload or a checksum mismatch throw
// InvalidDataException; malformed text or nesting deeper than 8 levels throws JsonException.
QueueSnapshot DecodeSnapshot(std::string_view bytes);

// "<directory>/queue.<slot>.json"; a snapshot's slot is its generation modulo 2.
std::string SnapshotPathForSlot(const std::string& directory, int slot);

struct SnapshotTarget {
    std::int64_t Generation = 0;
    int Slot = 0;
    // The numbering started again at the top of the range: the other file, whose generation is
    // now the larger, must go once this snapshot is on disk.
    bool RemoveOther = false;
};

// Where the snapshot after generation `newest` goes. It never replaces the file holding the newest
// complete snapshot (`newestSlot`, -1 when none is known), even when the two files were swapped
// by hand: it takes the other file and the smallest larger generation whose parity names it.
SnapshotTarget NextSnapshotTarget(std::int64_t newest, int newestSlot);

// Creates the directory with its missing parents; an existing one is fine.
void CreateDirectories(const std::string& directory);

// Opens (creating when missing) "<directory>/queue.lock" and takes an advisory exclusive lock
// without waiting; the descriptor is close-on-exec so a spawned child never inherits the lock.
// Throws IOException when another open store (in this or another process) holds it.
int AcquireQueueLease(const std::string& directory);
void ReleaseQueueLease(int fd) noexcept;

// Whole file as bytes. False when the file does not exist; InvalidDataException, before reading,
// when it is longer than maxBytes.
bool ReadWholeFile(const std::string& path, std::int64_t maxBytes, std::string& out);

// Creates or truncates the file, writes every byte and flushes it to the storage device (and the
// directory entry when the file is new) before returning.
void WriteFileDurably(const std::string& path, std::string_view bytes);

// Removes the file, when it exists, and flushes the directory entry to the storage device.
void RemoveFileDurably(const std::string& path);

// Test seam: called on the writer thread after it has taken a pending copy and before it
// serialises it. Empty by default; never set outside tests.
void SetBeforeSnapshotWriteHook(std::function<void()> hook);
void RunBeforeSnapshotWriteHook();

}  // namespace RuRoviVevuzivad::Analytics::Internal
