#include "Engine/Prefs/PreferenceStore.h"

#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "Engine/Prefs/Internal/PersistentStorage.h"
#include "Engine/Prefs/Internal/PreferenceStoreHooks.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <variant>

namespace Engine {

namespace {

using Value = std::variant<std::int32_t, std::string>;

struct Store {
    std::mutex mutex;
    std::map<std::string, Value, std::less<>> values;
    std::optional<std::string> loadedFrom;  // path the memory copy belongs to; empty optional = not loaded
};

Store& TheStore() {
    static Store store;
    return store;
}

std::string PathFor(const std::string& folder) { return folder.empty() ? std::string() : folder + "/preferences.json"; }

void LoadFrom(Store& store, const std::string& path) {
    store.values.clear();
    store.loadedFrom = path;
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;  // first launch
    std::stringstream buffer;
    buffer << in.rdbuf();
    nlohmann::json doc;
    std::string error;
    if (!Json::TryParse(buffer.str(), doc, &error) || !doc.is_object()) {
        Log::Warning("[PreferenceStore] damaged preference file ignored, starting empty: " +
                     (error.empty() ? std::string("not an object") : error));
        return;
    }
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const auto& v = it.value();
        if (v.is_string())
            store.values[it.key()] = v.get<std::string>();
        else if (std::optional<std::int32_t> number = Json::AsInt32(v))
            store.values[it.key()] = *number;
    }
}

// Loads lazily, and afresh whenever the persistent data folder has moved.
Store& Loaded() {
    Store& store = TheStore();
    std::string path = PathFor(Application::PersistentDataFolder());
    if (!store.loadedFrom || *store.loadedFrom != path) LoadFrom(store, path);
    return store;
}

[[noreturn]] void ThrowIo(const std::string& what, const std::string& path) {
    throw IOException("[PreferenceStore] " + what + " '" + path + "': " + std::strerror(errno));
}

void WriteAll(int fd, const std::string& data, const std::string& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowIo("cannot write", path);
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::function<void()>& Internal::PreferenceStoreBeforeRenameHook() {
    static std::function<void()> hook;
    return hook;
}

void PreferenceStore::SetString(std::string_view key, std::string_view value) {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    Loaded().values.insert_or_assign(std::string(key), std::string(value));
}

std::string PreferenceStore::GetString(std::string_view key, std::string_view defaultValue) {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    auto& values = Loaded().values;
    auto it = values.find(key);
    if (it == values.end() || !std::holds_alternative<std::string>(it->second)) return std::string(defaultValue);
    return std::get<std::string>(it->second);
}

void PreferenceStore::SetInt(std::string_view key, std::int32_t value) {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    Loaded().values.insert_or_assign(std::string(key), value);
}

std::int32_t PreferenceStore::GetInt(std::string_view key, std::int32_t defaultValue) {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    auto& values = Loaded().values;
    auto it = values.find(key);
    if (it == values.end() || !std::holds_alternative<std::int32_t>(it->second)) return defaultValue;
    return std::get<std::int32_t>(it->second);
}

bool PreferenceStore::HasKey(std::string_view key) {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    auto& values = Loaded().values;
    return values.find(key) != values.end();
}

void PreferenceStore::DeleteKey(std::string_view key) {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    auto& values = Loaded().values;
    if (auto it = values.find(key); it != values.end()) values.erase(it);
}

void PreferenceStore::DeleteAll() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    Loaded().values.clear();
}

void PreferenceStore::Save() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    Store& store = Loaded();
    const std::string path = *store.loadedFrom;
    if (path.empty()) return;

    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : store.values)
        std::visit([&doc, &key = key](const auto& v) { doc[key] = v; }, value);
    const std::string data = doc.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);

    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) ThrowIo("cannot create", tmp);
    try {
        WriteAll(fd, data, tmp);
        if (::fsync(fd) != 0) ThrowIo("cannot flush", tmp);
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    ::close(fd);
    if (auto& hook = Internal::PreferenceStoreBeforeRenameHook()) hook();
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        ThrowIo("cannot replace", path);
    }
    // Make the rename itself durable.
    std::string folder = path.substr(0, path.find_last_of('/'));
    if (int dfd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    Internal::PersistentDataWritten();
}

void PreferenceStore::Reload() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    LoadFrom(s, PathFor(Application::PersistentDataFolder()));
}

std::string PreferenceStore::FilePath() { return PathFor(Application::PersistentDataFolder()); }

}  // namespace Engine
