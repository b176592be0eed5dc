// A fresh temporary folder for one test: created in the constructor, removed recursively (with
// everything in it) in the destructor. Not copyable; Path() stays valid for the object's lifetime.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Engine::Testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder itself, as a UTF-8 text.
    const std::string& Path() const { return _path; }
    // Path() + "/" + name; nothing is created.
    std::string File(std::string_view name) const;

private:
    std::string _path;
};

// The file's bytes ("" when it cannot be read), and a file written with these bytes (its folders
// created first), for tests that lay out or inspect real files.
std::string ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace Engine::Testing
