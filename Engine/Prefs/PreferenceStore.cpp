/*
 * Keeps string and 32-bit integer values in one in-memory map and moves them to and from a JSON
 * file. The members that touch values lock the store's mutex first and then reach the map through
 * Loaded(), which reads the file when the path differs from the one last loaded. Changes stay in
 * memory until Save writes a temporary file, flushes it and renames it over the old one. An
 * unreadable file is renamed aside at load; if that fails, a flag makes Save try again before it
 * replaces anything.
 */
#include "Engine/Prefs/PreferenceStore.h"

#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "Engine/Prefs/Internal/PersistentStorage.h"
#include "Engine/Prefs/Internal/PreferenceStoreHooks.h"
#include "Engine/Util/DateTime.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <variant>
#include <vector>

namespace Engine {

namespace {

using Value = std::variant<std::int32_t, std::string>;

// The mutex guards every other field, and the helpers taking a Store expect the caller to hold it.
// It is not recursive, so they must not lock it again.
struct Store {
    std::mutex mutex;
    std::map<std::string, Value, std::less<>> values;
    std::optional<std::string> loadedFrom;  // path the memory copy belongs to; empty optional = not loaded
    bool damagedInPlace = false;           // the file could not be read, nor be kept aside yet
};

// Copies of damaged files kept beside the store, newest last by name.
constexpr std::string_view DamagedInfix = ".damaged-";
constexpr std::size_t DamagedCopiesKept = 3;

// "<path>.damaged-20270102T101203.123Z": UTC, so the names sort by the time they were made.
std::string DamagedName(const std::string& path) {
    // Without '-' and ':' the stamp keeps a fixed order of digits, so sorting by name still sorts
    // by time.
    std::string stamp = DateTime::UtcNow().ToIsoString();
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    const std::string base = path + std::string(DamagedInfix) + stamp;
    std::string name = base;
    struct stat info {};
    // A name already taken gets "-1", then "-2" and so on. lstat also counts a dangling link as
    // taken, so the rename cannot replace it.
    for (int n = 1; ::lstat(name.c_str(), &info) == 0; ++n) name = base + "-" + std::to_string(n);
    return name;
}

// Drops the oldest kept copies beyond the limit; the one just made is never among them, whatever
// the clock did since the others were made.
void PruneDamagedCopies(const std::string& path, const std::string& kept) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(path).parent_path();
    const std::string prefix = fs::path(path).filename().string() + std::string(DamagedInfix);
    std::vector<std::string> others;
    std::error_code ec;
    // With the error code passed, a folder that cannot be opened gives an empty range, and nothing
    // is pruned.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry.path() != fs::path(kept)) others.push_back(entry.path().string());
    }
    std::sort(others.begin(), others.end());
    const std::size_t keepOthers = DamagedCopiesKept - 1;
    // With 3 kept in all, 2 others may stay: of 5 others, indexes 0, 1 and 2 go, the oldest names.
    // Adding on the left avoids the unsigned wrap that size minus 2 would give for fewer than 2.
    for (std::size_t i = 0; i + keepOthers < others.size(); ++i) fs::remove(others[i], ec);
}

// Moves a file the store could not read out of the way of the next Save, so that nothing a person
// wrote into it is lost. The copy's path, or nullopt with the reason when it cannot be moved.
std::optional<std::string> KeepDamagedAside(const std::string& path, std::string& reason, int& error) {
    const std::string kept = DamagedName(path);
    if (::rename(path.c_str(), kept.c_str()) != 0) {
        // Saved at once, since later calls may change errno; Save compares this number with
        // ENOENT.
        error = errno;
        reason = std::strerror(error);
        return std::nullopt;
    }
    PruneDamagedCopies(path, kept);
    return kept;
}

void LoadDamaged(Store& store, const std::string& path, const std::string& why) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // Not a file a person edits (a folder, say): left where it is, and Save fails against it.
        Log::Warning("[PreferenceStore] damaged preference file ignored, starting empty: " + why);
        return;
    }
    std::string reason;
    int error = 0;
    const std::optional<std::string> kept = KeepDamagedAside(path, reason, error);
    // Set only when the move failed, which makes the next Save retry it before writing.
    store.damagedInPlace = !kept;
    Log::Warning("[PreferenceStore] damaged preference file ignored, starting empty: " + why +
                 (kept ? "; kept as " + *kept : "; it could not be kept aside (" + reason + "), so Save will not replace it"));
}

Store& TheStore() {
    static Store store;
    return store;
}

// An empty folder gives an empty path, which LoadFrom and Save both take to mean memory only.
std::string PathFor(const std::string& folder) { return folder.empty() ? std::string() : folder + "/preferences.json"; }

void LoadFrom(Store& store, const std::string& path) {
    store.values.clear();
    // Recorded before reading, so a missing or damaged file still counts as loaded and is not
    // tried again on each access.
    store.loadedFrom = path;
    store.damagedInPlace = false;
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Taken before stat, which may overwrite the reason the open failed.
        const int openError = errno;
        struct stat info {};
        // Only a missing file is a first launch; one that is there but unreadable is kept.
        if (::stat(path.c_str(), &info) == 0)
            LoadDamaged(store, path, std::string("cannot be read: ") + std::strerror(openError));
        return;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    in.close();
    nlohmann::json doc;
    std::string error;
    // Valid JSON with another root, such as [1], is treated as damaged too.
    if (!Json::TryParse(buffer.str(), doc, &error) || !doc.is_object()) {
        LoadDamaged(store, path, error.empty() ? std::string("not an object") : error);
        return;
    }
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const auto& v = it.value();
        // Values that are neither strings nor accepted by AsInt32 are skipped; as Save writes only
        // the map, the next one drops them from the file.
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
    // A changed path discards the values held for the old folder, including unsaved ones.
    if (!store.loadedFrom || *store.loadedFrom != path) LoadFrom(store, path);
    return store;
}

// Reads errno itself, so call it directly after the failing call or restore errno first.
[[noreturn]] void ThrowIo(const std::string& what, const std::string& path) {
    throw IOException("[PreferenceStore] " + what + " '" + path + "': " + std::strerror(errno));
}

// write may take only part of the data: if it takes 6 of 10 bytes, the next turn sends 4 from
// offset 6. An interrupted call is repeated.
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
    // Replaces whatever the key held, an integer included, so a key never has both kinds.
    Loaded().values.insert_or_assign(std::string(key), std::string(value));
}

std::string PreferenceStore::GetString(std::string_view key, std::string_view defaultValue) {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    auto& values = Loaded().values;
    auto it = values.find(key);
    // The transparent std::less<> lets find take the string_view without building a string.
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

// True for either kind, so GetInt can still give its default for a key reported here.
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

// Clears memory only; the file keeps its values until Save writes an empty object.
void PreferenceStore::DeleteAll() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    Loaded().values.clear();
}

void PreferenceStore::Save() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    // Loading comes first, so a Save just after the folder moved writes back the new folder's
    // values, not the old ones.
    Store& store = Loaded();
    const std::string path = *store.loadedFrom;
    if (path.empty()) return;
    if (store.damagedInPlace) {
        std::string reason;
        int error = 0;
        const std::optional<std::string> kept = KeepDamagedAside(path, reason, error);
        // Only an error keeps the damaged file in place: one gone meanwhile is nothing to keep.
        if (!kept && error != ENOENT)
            throw IOException("[PreferenceStore] damaged file '" + path + "' not replaced: it cannot be kept aside: " +
                              reason);
        if (kept) Log::Warning("[PreferenceStore] damaged preference file kept as " + *kept);
        store.damagedInPlace = false;
    }

    // Starts as an object, so an empty store is written as {} and not as null, which a load would
    // call damaged.
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : store.values)
        std::visit([&doc, &key = key](const auto& v) { doc[key] = v; }, value);
    // The replace handler substitutes invalid UTF-8 in strings; the default one would throw.
    const std::string data = doc.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);

    // Placed in the same folder because rename cannot cross file systems.
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) ThrowIo("cannot create", tmp);
    try {
        WriteAll(fd, data, tmp);
        // Data must reach the disk before the rename, or a crash could leave the new name on
        // incomplete contents.
        if (::fsync(fd) != 0) ThrowIo("cannot flush", tmp);
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    ::close(fd);
    // Runs with the mutex held, so a hook must not call members that lock it.
    if (auto& hook = Internal::PreferenceStoreBeforeRenameHook()) hook();
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        // unlink may have changed errno, which ThrowIo reports.
        errno = saved;
        ThrowIo("cannot replace", path);
    }
    // Make the rename itself durable.
    std::string folder = path.substr(0, path.find_last_of('/'));
    // For "/preferences.json" the folder part is empty, so "/" is opened. Failure here is not
    // reported, as the new file is already in place.
    if (int dfd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    Internal::PersistentDataWritten();
}

// Reads even when the path is unchanged, so unsaved changes are lost and a damaged file left in
// place gets another try at being moved.
void PreferenceStore::Reload() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    LoadFrom(s, PathFor(Application::PersistentDataFolder()));
}

// Neither locks nor loads; the result is empty without a persistent data folder.
std::string PreferenceStore::FilePath() { return PathFor(Application::PersistentDataFolder()); }

}  // namespace Engine
