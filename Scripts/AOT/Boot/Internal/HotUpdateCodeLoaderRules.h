// Text and file rules of the hot-update code loader, kept apart so tests reach them directly:
// packaged-file URLs, the hash comparison, which names may become path components, the
// "aot-list.txt" and "archive.json" formats, the cache's metadata digest record, and whole-file
// reads and writes. Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velmo::AOT::Internal {

// root without its trailing '/' + "/" + relative without its leading '/'.
std::string JoinStreamingUrl(std::string_view root, std::string_view relative);

// The expected text, trimmed of white space, equals the bytes' SHA-256 in hex ignoring case.
bool Sha256Matches(std::string_view bytes, std::string_view expectedHex);

// A single plain path component: not empty, not "." or "..", no '/', '\' or NUL byte.
bool IsPlainPathComponent(std::string_view name);

// "aot-list.txt": split at CR and LF, each piece trimmed, empty pieces skipped, in file order.
std::vector<std::string> ParseAotList(std::string_view text);

// The package's identity record ("archive.json").
struct BaselineIdentity {
    std::optional<std::string> dllSha256;
};
// Reads an "archive.json" text. False with error set when it is not a JSON object; a missing,
// null or non-string dllSha256 leaves the field empty.
bool TryReadBaselineIdentity(std::string_view json, BaselineIdentity& identity, std::string& error);

// The record, in a release's cache folder, of each metadata file's SHA-256 as it was downloaded: a
// JSON object from file name to 64 lower-case hex digits. A metadata file is only checked for
// damage against it, since the manifest carries no digest for these files.
inline constexpr std::string_view AotDigestsFileName = "aot-digests.json";
// Records the digest of each folder/"AOT"/name as it lies now, replacing the record whole. False
// with error set when a file cannot be read or the record cannot be written.
bool TryRecordAotDigests(const std::string& folder, const std::vector<std::string>& names, std::string& error);
// Every folder/"AOT"/name is present and matches its recorded digest. Without names, true; without
// a readable record, false.
bool AotFilesMatchRecord(const std::string& folder, const std::vector<std::string>& names);

// Whole-file read and write. False with error set to the system's reason.
bool TryReadAllBytes(const std::string& path, std::string& bytes, std::string& error);
// Creates or replaces the file with bytes in one write.
bool TryWriteAllBytes(const std::string& path, std::string_view bytes, std::string& error);
// The same, but the bytes go to a sibling file first, reach the disk, and then take the file's
// place, so an interrupted write never leaves a cut-short file under the final name.
bool TryReplaceAllBytes(const std::string& path, std::string_view bytes, std::string& error);
// Gives a finished sibling file (a download written as it arrived) the file's place. On failure
// the sibling is removed and error holds the system's reason.
bool TryMoveIntoPlace(const std::string& from, const std::string& path, std::string& error);

}  // namespace Velmo::AOT::Internal
