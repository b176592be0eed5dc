// The persistent preference store: string and 32-bit integer values by key.
// The store lives in memory and reaches the disk only through Save(), which replaces the file
// "<PersistentDataFolder>/preferences.json" atomically. It is loaded on first use (and again when the
// persistent data folder changes); a missing file starts an empty store. A file that cannot be read
// starts an empty store too, but is first moved aside as "preferences.json.damaged-<UTC time>" (the
// newest three are kept) and the warning names it, so no Save replaces what a person wrote.
// A key holds one kind of value; reading it as the other kind gives the default. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Engine {

class PreferenceStore {
public:
    static void SetString(std::string_view key, std::string_view value);
    static std::string GetString(std::string_view key, std::string_view defaultValue = "");
    static void SetInt(std::string_view key, std::int32_t value);
    static std::int32_t GetInt(std::string_view key, std::int32_t defaultValue = 0);
    static bool HasKey(std::string_view key);
    static void DeleteKey(std::string_view key);
    static void DeleteAll();

    // Writes the whole store (temporary file, fsync, rename). Throws Engine::IOException when the
    // file cannot be written, or when a damaged file could not be kept aside; the previous file
    // then stays as it was. Without a persistent data
    // folder the store is memory only and Save does nothing.
    static void Save();

    // Drops the memory copy and reads the file again: what the next launch would see.
    static void Reload();

    static std::string FilePath();
};

}  // namespace Engine
