// The local player's identity on this device: uuid, display name, avatar id and device key, kept
// in the engine's preference store and cached after the first access. A session override (used by
// the stress-test client) replaces uuid and name in memory only and is never persisted.
// Main thread only. Every getter and setter initialises the identity first. A store that cannot be
// saved is warned about and keeps the values in memory; the identity still counts as set up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Velmo::AOT {

class LocalPlayerIdentity {
public:
    static constexpr std::string_view UuidPrefsKey = "Velmo.PlayerUuid";
    static constexpr std::string_view NamePrefsKey = "Velmo.PlayerName";
    static constexpr std::string_view AvatarIdPrefsKey = "Velmo.PlayerAvatarId";
    static constexpr std::string_view DeviceKeyPrefsKey = "Velmo.PlayerDeviceKey";
    // A former default display name: a stored name equal to it counts as no name.
    static constexpr std::string_view LegacyDefaultName = "MerryOwls";
    static constexpr std::string_view NamePrefix = "玩家";
    static constexpr int RandomSuffixLength = 5;
    static constexpr std::string_view RandomAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

    // Loads or creates the identity once per process (until ResetLocalAccount).
    static void EnsureInitialized();
    static const std::string& GetUuid();
    static const std::string& GetDisplayName();
    static std::int32_t GetAvatarId();
    // 64 lower-case hex digits.
    static const std::string& GetDeviceKey();
    // Blank is ignored. Persisted unless a session override is in effect.
    static void SetUuid(std::string_view uuid);
    // Blank gives a generated name. Always persisted, also under a session override.
    static void SetDisplayName(std::string_view name);
    // Negative becomes 0. Always persisted, also under a session override.
    static void SetAvatarId(std::int32_t avatarId);
    // In-memory identity for this run; a blank uuid switches the override off for later
    // initialisations but keeps the current values. Does not initialise the identity.
    static void SetSessionOverride(std::string_view uuid, std::string_view displayName = {});
    // Forgets the stored identity and builds a fresh one at once.
    static void ResetLocalAccount();
    // "玩家" followed by five random letters or digits.
    static std::string CreateDefaultDisplayName();

private:
    static std::string NormalizeOrCreateDefaultName(std::string_view stored);
    static std::int32_t SanitizeAvatarId(std::int32_t avatarId);
    static void EnsureDeviceKey();
    static bool SessionOverrideInEffect();

    static bool _initialized;
    static std::string _cachedUuid;
    static std::string _cachedName;
    static std::int32_t _cachedAvatarId;
    static std::string _cachedDeviceKey;
    static std::optional<std::string> _sessionUuidOverride;
    static std::optional<std::string> _sessionNameOverride;
    static bool _hasSessionOverride;
};

}  // namespace Velmo::AOT
