#include "Scripts/AOT/Boot/Internal/HotUpdateCodeLoaderRules.h"

#include "Engine/Util/Crypto.h"
#include "Engine/Util/Json.h"
#include "Engine/Util/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace Velmo::AOT::Internal {

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Reads errno, so it has to run right after the failed call, before another library call can
// overwrite it.
std::string SystemReason(std::string_view what, const std::string& path) {
    return std::string(what) + " '" + path + "': " + std::strerror(errno);
}

}  // namespace

// Strips every slash at the joint and puts one back: "root//" and "/x/y" give "root/x/y".
std::string JoinStreamingUrl(std::string_view root, std::string_view relative) {
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    std::string url(root);
    url += '/';
    url += relative;
    return url;
}

bool Sha256Matches(std::string_view bytes, std::string_view expectedHex) {
    // A blank expected text never matches, as the computed digest has 64 digits.
    return Engine::Text::EqualsIgnoreCase(Engine::Crypto::Sha256Hex(bytes), Engine::Text::TrimView(expectedHex));
}

// The search set is given with its length, 3, because a literal measured up to its terminator
// would lose the NUL.
bool IsPlainPathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A NUL byte would cut the name short at the system call, so "..\0" would still climb.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// CR and LF each end a piece, so "a\r\n b \n" yields an empty piece between the two, which is
// skipped, and the result is "a", "b".
std::vector<std::string> ParseAotList(std::string_view text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = Engine::Text::TrimView(text.substr(start, end - start));
        if (!piece.empty()) names.emplace_back(piece);
        // After the last piece end is text.size(), so start moves one past it and the loop stops.
        start = end + 1;
    }
    return names;
}

bool TryReadBaselineIdentity(std::string_view json, BaselineIdentity& identity, std::string& error) {
    // Cleared first, so a failed read leaves no digest from an earlier one.
    identity = {};
    nlohmann::json document;
    if (!Engine::Json::TryParse(json, document, &error)) return false;
    if (!document.is_object()) {
        error = "archive.json is not a JSON object";
        return false;
    }
    // Exact member name, as the file is the build's own; a value of another type counts as absent.
    auto it = document.find("dllSha256");
    if (it != document.end() && it->is_string()) identity.dllSha256 = it->get<std::string>();
    return true;
}

namespace {

// Joins the name as it is; names from a list must have passed IsPlainPathComponent to stay inside
// the folder.
std::string MetadataPath(const std::string& folder, const std::string& name) { return folder + "/AOT/" + name; }

}  // namespace

bool TryRecordAotDigests(const std::string& folder, const std::vector<std::string>& names, std::string& error) {
    nlohmann::json record = nlohmann::json::object();
    std::string bytes;
    for (const std::string& name : names) {
        // Returning before the record is written leaves an earlier record in place.
        if (!TryReadAllBytes(MetadataPath(folder, name), bytes, error)) return false;
        record[name] = Engine::Crypto::Sha256Hex(bytes);
    }
    // By default dump throws on ill-formed UTF-8, which a file name may contain; with replace it
    // writes U+FFFD instead. Such a name is then not found again, and AotFilesMatchRecord answers
    // false.
    const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return TryReplaceAllBytes(folder + "/" + std::string(AotDigestsFileName), text, error);
}

bool AotFilesMatchRecord(const std::string& folder, const std::vector<std::string>& names) {
    // Nothing to check, so a missing record does not matter.
    if (names.empty()) return true;
    std::string text;
    std::string error;
    nlohmann::json record;
    if (!TryReadAllBytes(folder + "/" + std::string(AotDigestsFileName), text, error) ||
        !Engine::Json::TryParse(text, record) || !record.is_object())
        return false;
    std::string bytes;
    for (const std::string& name : names) {
        const auto it = record.find(name);
        if (it == record.end() || !it->is_string()) return false;
        if (!TryReadAllBytes(MetadataPath(folder, name), bytes, error)) return false;
        // An exact comparison is enough, since both digests come from Sha256Hex. Record entries
        // for names not asked about are ignored.
        if (Engine::Crypto::Sha256Hex(bytes) != it->get<std::string>()) return false;
    }
    return true;
}

bool TryReadAllBytes(const std::string& path, std::string& bytes, std::string& error) {
    bytes.clear();
    File file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        error = SystemReason("Could not open file", path);
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, n);
        // A short count means end of file or an error, and ferror below tells which. A file of
        // 150000 bytes arrives as 65536, 65536 and 18928; one of exactly 65536 needs a second read
        // that returns 0.
        if (n < sizeof buffer) break;
    }
    if (std::ferror(file.get())) {
        error = SystemReason("Could not read file", path);
        // A partly read file must not pass for a whole one.
        bytes.clear();
        return false;
    }
    return true;
}

bool TryWriteAllBytes(const std::string& path, std::string_view bytes, std::string& error) {
    // Opening with "wb" empties an existing file at once, so a later failure loses the old
    // content. Where that must survive, use TryReplaceAllBytes.
    std::FILE* raw = std::fopen(path.c_str(), "wb");
    if (raw == nullptr) {
        error = SystemReason("Could not open file for writing", path);
        return false;
    }
    File file(raw, &std::fclose);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        error = SystemReason("Could not write file", path);
        return false;
    }
    // The last buffered bytes reach the file only at close, so its failure is a write failure too.
    if (std::fclose(file.release()) != 0) {
        error = SystemReason("Could not write file", path);
        return false;
    }
    return true;
}

bool TryReplaceAllBytes(const std::string& path, std::string_view bytes, std::string& error) {
    // Being in the same folder keeps both names on one file system, which rename needs. Calls for
    // the same path share this name and must not overlap.
    const std::string temporary = path + ".part";
    std::FILE* raw = std::fopen(temporary.c_str(), "wb");
    if (raw == nullptr) {
        error = SystemReason("Could not open file for writing", temporary);
        return false;
    }
    File file(raw, &std::fclose);
    bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // fflush hands the buffered bytes to the system and fsync sends them to the disk. Both must
    // come before the rename, or a power loss could leave the final name on incomplete data.
    written = written && std::fflush(file.get()) == 0 && ::fsync(::fileno(file.get())) == 0;
    if (!written) error = SystemReason("Could not write file", temporary);
    // The file is closed in either case; testing written afterwards keeps the first error text
    // from being replaced.
    if (std::fclose(file.release()) != 0 && written) {
        written = false;
        error = SystemReason("Could not write file", temporary);
    }
    // rename swaps the new file in as one step, so a reader sees the old content or the new, not a
    // mixture.
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        error = SystemReason("Could not replace file", path);
    }
    // After a failure the sibling is removed, and the file under the final name is still the old
    // one.
    if (!written) std::remove(temporary.c_str());
    return written;
}

bool TryMoveIntoPlace(const std::string& from, const std::string& path, std::string& error) {
    if (std::rename(from.c_str(), path.c_str()) == 0) return true;
    error = SystemReason("Could not replace file", path);
    std::remove(from.c_str());
    return false;
}

}  // namespace Velmo::AOT::Internal
