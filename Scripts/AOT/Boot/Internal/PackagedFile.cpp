#include "Scripts/AOT/Boot/Internal/PackagedFile.h"

#include "Engine/Core/Application.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Text.h"
#include "Engine/Util/Utf8.h"
#include "Scripts/AOT/Boot/LanHttp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace Velmo::AOT::Internal {

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";

}  // namespace

bool IsRemoteUrl(std::string_view path) {
    return Engine::Text::StartsWithIgnoreCase(path, "http://") ||
           Engine::Text::StartsWithIgnoreCase(path, "https://") ||
           Engine::Text::StartsWithIgnoreCase(path, "jar:");
}

std::optional<std::string> PackagedFilePath(std::string_view fileName) {
    const std::string folder = Engine::Application::PackagedDataFolder();
    // A blank folder would turn the name into a path relative to whatever the working folder is.
    if (Engine::Text::IsBlank(folder)) return std::nullopt;
    std::string path = folder;
    // The blank test above guarantees that back() has a character to read.
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += fileName;
    return path;
}

std::optional<std::string> FindLocalPackagedFile(std::string_view fileName) {
    std::optional<std::string> path = PackagedFilePath(fileName);
    if (!path || IsRemoteUrl(*path)) return std::nullopt;
    std::error_code ec;
    // With ec passed, a failed query does not throw; it counts as a missing file.
    if (!std::filesystem::exists(std::filesystem::u8path(*path), ec)) return std::nullopt;
    return path;
}

std::optional<std::string> BuildPackagedDataUrl(std::string_view fileName) {
    std::string folder = Engine::Application::PackagedDataFolder();
    if (Engine::Text::IsBlank(folder)) return std::nullopt;
    // For example "C:\data\" becomes "C:/data", so exactly one '/' stands before the name.
    for (char& c : folder)
        if (c == '\\') c = '/';
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder + "/" + std::string(fileName);
}

std::string StripBom(std::string_view text) {
    if (Engine::Text::StartsWith(text, Bom)) text.remove_prefix(Bom.size());
    return std::string(text);
}

std::string ReadAllText(const std::string& path) {
    // The pointer closes the file on the throwing paths too; "rb" keeps line ends as they are on
    // disk.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw Engine::IOException(std::string("Could not open file: ") + std::strerror(errno));
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, n);
        // A short read means either the end of the file or an error; ferror below tells them
        // apart.
        if (n < sizeof buffer) break;
    }
    if (std::ferror(file.get()))
        throw Engine::IOException(std::string("Could not read file: ") + std::strerror(errno));
    if (Engine::Utf8::IsWellFormed(bytes)) return bytes;
    return Engine::Utf8::Sanitize(bytes);
}

Engine::Routine ReadPackagedUrl(std::string url, int timeoutSeconds, PackagedRead& read) {
    co_await LanHttp::Get(
        std::move(url),
        [&read](bool ok, int status, std::string body) {
            read.ok = ok;
            read.status = status;
            read.body = std::move(body);
        },
        timeoutSeconds);
}

}  // namespace Velmo::AOT::Internal
