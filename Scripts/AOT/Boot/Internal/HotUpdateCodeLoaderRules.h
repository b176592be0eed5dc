// Text and file rules of the hot-update code loader, kept apart so tests reach them directly:
// packaged-file URLs, the hash comparison, which names may become path components, the
// "aot-list.txt" and "archive.json" formats, and whole-file reads and writes. Stateless.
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

// Whole-file read and write. False with error set to the system's reason.
bool TryReadAllBytes(const std::string& path, std::string& bytes, std::string& error);
// Creates or replaces the file with bytes in one write.
bool TryWriteAllBytes(const std::string& path, std::string_view bytes, std::string& error);
// The same, but the bytes go to a sibling file first, reach the disk, and then take the file's
// place, so an interrupted write never leaves a cut-short file under the final name.
bool TryReplaceAllBytes(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace Velmo::AOT::Internal
