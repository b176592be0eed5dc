/*
 * Supplies the player's uuid, name, avatar id and device key from static caches that
 * EnsureInitialized fills once. Getters and setters make that call first; a setter then changes
 * its cached value, writes the preference and saves. With a session override in effect,
 * initialisation takes uuid and name from the override and leaves the store alone.
 * SetSessionOverride therefore has to run before the first access if the stored identity is not to
 * be read or created first.
 */
#include "Scripts/AOT/Boot/LocalPlayerIdentity.h"

#include "Engine/Log/Log.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Guid.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/Internal/ClientConfigRecords.h"

#include <random>

namespace Velmo::AOT {

bool LocalPlayerIdentity::_initialized = false;
std::string LocalPlayerIdentity::_cachedUuid;
std::string LocalPlayerIdentity::_cachedName;
std::int32_t LocalPlayerIdentity::_cachedAvatarId = 0;
std::string LocalPlayerIdentity::_cachedDeviceKey;
std::optional<std::string> LocalPlayerIdentity::_sessionUuidOverride;
std::optional<std::string> LocalPlayerIdentity::_sessionNameOverride;
// Follows the presence of an override uuid; an override name alone does not switch this on.
bool LocalPlayerIdentity::_hasSessionOverride = false;

namespace {

// Display-name suffixes need variety, not secrecy; uuids and device keys come from Guid.
std::mt19937& NameRandom() {
    // Seeded once, on first use; later calls continue the same sequence.
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

std::string NewUuid() { return Engine::Guid::NewGuid().ToString('N'); }

// One Guid in 'N' format gives 32 hex digits without hyphens, so two joined give the 64 digits of
// a device key.
std::string NewDeviceKey() { return Engine::Guid::NewGuid().ToString('N') + Engine::Guid::NewGuid().ToString('N'); }

// An unwritable store must not take the identity down: the values stay in memory for this process
// (with a warning), so analytics and the game code still find a player.
void SaveStore() { Internal::SavePrefs("LocalPlayerIdentity"); }

}  // namespace

bool LocalPlayerIdentity::SessionOverrideInEffect() {
    return _hasSessionOverride && _sessionUuidOverride && !Engine::Text::IsBlank(*_sessionUuidOverride);
}

std::string LocalPlayerIdentity::CreateDefaultDisplayName() {
    // Both bounds of this distribution are inclusive, hence the minus one: 62 characters give
    // indexes 0 to 61.
    std::uniform_int_distribution<std::size_t> index(0, RandomAlphabet.size() - 1);
    std::string name(NamePrefix);
    for (int i = 0; i < RandomSuffixLength; ++i) name += RandomAlphabet[index(NameRandom())];
    return name;
}

std::string LocalPlayerIdentity::NormalizeOrCreateDefaultName(std::string_view stored) {
    if (Engine::Text::IsBlank(stored)) return CreateDefaultDisplayName();
    std::string trimmed = Engine::Text::Trim(stored);
    // Compared after trimming and without regard to case, so a stored " merryowls " also counts as
    // no name and is replaced by a generated one.
    if (Engine::Text::EqualsIgnoreCase(trimmed, LegacyDefaultName)) return CreateDefaultDisplayName();
    return trimmed;
}

std::int32_t LocalPlayerIdentity::SanitizeAvatarId(std::int32_t avatarId) { return avatarId < 0 ? 0 : avatarId; }

// Reads the stored key or creates one. A new key is only set in the store here; EnsureInitialized
// saves it together with the name and avatar id.
void LocalPlayerIdentity::EnsureDeviceKey() {
    std::string stored = Engine::PreferenceStore::GetString(DeviceKeyPrefsKey, "");
    if (Engine::Text::IsBlank(stored)) {
        _cachedDeviceKey = NewDeviceKey();
        Engine::PreferenceStore::SetString(DeviceKeyPrefsKey, _cachedDeviceKey);
    } else {
        _cachedDeviceKey = Engine::Text::Trim(stored);
    }
}

void LocalPlayerIdentity::EnsureInitialized() {
    if (_initialized) return;
    using Engine::PreferenceStore;

    if (SessionOverrideInEffect()) {
        // Nothing is read from or written to the store: the device's own identity stays intact.
        _cachedUuid = *_sessionUuidOverride;
        _cachedName = _sessionNameOverride && !Engine::Text::IsBlank(*_sessionNameOverride) ? *_sessionNameOverride
                                                                                              : CreateDefaultDisplayName();
        _cachedAvatarId = 0;
        // A key cached earlier is kept. A new one lives in memory only, because this branch must
        // not write to the store.
        if (Engine::Text::IsBlank(_cachedDeviceKey)) _cachedDeviceKey = NewDeviceKey();
        _initialized = true;
        Engine::Log::Info("[LocalPlayerIdentity] session override uuid=" + _cachedUuid + " name=" + _cachedName);
        return;
    }

    std::string storedUuid = PreferenceStore::GetString(UuidPrefsKey, "");
    if (Engine::Text::IsBlank(storedUuid)) {
        _cachedUuid = NewUuid();
        PreferenceStore::SetString(UuidPrefsKey, _cachedUuid);
        // Both marks carry the new uuid in their key, so they belong to this player alone. A
        // stored uuid takes the other branch and leaves its marks as they are.
        PreferenceStore::SetInt("Velmo.LobbyFirstBattle.v1." + _cachedUuid, 1);
        PreferenceStore::SetInt("Velmo.VehicleSelectionGuide.v1." + _cachedUuid, 1);
        // Saves the new uuid and its two marks before the remaining values are worked out; the
        // save further down covers those.
        SaveStore();
        Engine::Log::Info("[LocalPlayerIdentity] generated uuid=" + _cachedUuid);
    } else {
        _cachedUuid = Engine::Text::Trim(storedUuid);
    }

    _cachedName = NormalizeOrCreateDefaultName(PreferenceStore::GetString(NamePrefsKey, ""));
    // Written back so that a generated name sticks; otherwise a device without a stored name would
    // show a different random one after each start.
    PreferenceStore::SetString(NamePrefsKey, _cachedName);

    _cachedAvatarId = SanitizeAvatarId(PreferenceStore::GetInt(AvatarIdPrefsKey, 0));
    // Writing back also repairs the stored value: a stored -3 becomes 0 in the cache and in the
    // store.
    PreferenceStore::SetInt(AvatarIdPrefsKey, _cachedAvatarId);

    EnsureDeviceKey();
    SaveStore();
    // Set last, so an exception on the way leaves the identity uninitialised and the next access
    // tries again.
    _initialized = true;
}

const std::string& LocalPlayerIdentity::GetUuid() {
    EnsureInitialized();
    return _cachedUuid;
}

const std::string& LocalPlayerIdentity::GetDisplayName() {
    EnsureInitialized();
    return _cachedName;
}

std::int32_t LocalPlayerIdentity::GetAvatarId() {
    EnsureInitialized();
    return _cachedAvatarId;
}

const std::string& LocalPlayerIdentity::GetDeviceKey() {
    EnsureInitialized();
    if (Engine::Text::IsBlank(_cachedDeviceKey)) EnsureDeviceKey();
    return _cachedDeviceKey;
}

void LocalPlayerIdentity::SetUuid(std::string_view uuid) {
    EnsureInitialized();
    if (Engine::Text::IsBlank(uuid)) return;
    _cachedUuid = Engine::Text::Trim(uuid);
    // Under an override the new uuid stays in the cache, and the device's stored uuid is not
    // overwritten.
    if (SessionOverrideInEffect()) return;
    Engine::PreferenceStore::SetString(UuidPrefsKey, _cachedUuid);
    SaveStore();
}

void LocalPlayerIdentity::SetDisplayName(std::string_view name) {
    EnsureInitialized();
    _cachedName = Engine::Text::IsBlank(name) ? CreateDefaultDisplayName() : Engine::Text::Trim(name);
    Engine::PreferenceStore::SetString(NamePrefsKey, _cachedName);
    SaveStore();
}

void LocalPlayerIdentity::SetAvatarId(std::int32_t avatarId) {
    EnsureInitialized();
    _cachedAvatarId = SanitizeAvatarId(avatarId);
    Engine::PreferenceStore::SetInt(AvatarIdPrefsKey, _cachedAvatarId);
    SaveStore();
}

void LocalPlayerIdentity::SetSessionOverride(std::string_view uuid, std::string_view displayName) {
    // Trimmed on entry, so EnsureInitialized can copy the value as it stands.
    _sessionUuidOverride = Engine::Text::IsBlank(uuid) ? std::nullopt : std::optional(Engine::Text::Trim(uuid));
    _sessionNameOverride =
        Engine::Text::IsBlank(displayName) ? std::nullopt : std::optional(Engine::Text::Trim(displayName));
    _hasSessionOverride = _sessionUuidOverride.has_value();
    // Once initialised, EnsureInitialized returns at once and would not pick up the override, so
    // it is copied into the cache here. Without an override name the current name stays, and
    // avatar id and device key are untouched.
    if (_hasSessionOverride && _initialized) {
        _cachedUuid = *_sessionUuidOverride;
        if (_sessionNameOverride) _cachedName = *_sessionNameOverride;
    }
}

void LocalPlayerIdentity::ResetLocalAccount() {
    using Engine::PreferenceStore;
    PreferenceStore::DeleteKey(UuidPrefsKey);
    PreferenceStore::DeleteKey(NamePrefsKey);
    PreferenceStore::DeleteKey(AvatarIdPrefsKey);
    PreferenceStore::DeleteKey(DeviceKeyPrefsKey);
    SaveStore();
    // Must be cleared before the EnsureInitialized call below, which would otherwise return at
    // once and leave the emptied caches in place.
    _initialized = false;
    _cachedUuid.clear();
    _cachedName.clear();
    // Needed under a session override too: that branch keeps a non-blank cached key, so the old
    // one would survive the reset.
    _cachedDeviceKey.clear();
    _cachedAvatarId = 0;
    EnsureInitialized();
}

}  // namespace Velmo::AOT
