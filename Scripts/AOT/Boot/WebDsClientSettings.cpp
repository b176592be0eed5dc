/*
 * Works out host, port and encryption flag for the WebSocket endpoint. Each is looked up
 * separately in the same order: boot settings, memory, preferences, packaged configuration, then a
 * default. CaptureFromBoot merges boot settings with the packaged configuration and stores the
 * result in memory and preferences, so that it is still there when the boot component is gone;
 * ApplyExplicit stores given values the same way. The packaged text comes from
 * ServerConfigCache::TryGetJson, which does not fetch, so a configuration reachable only by URL
 * needs EnsureLoaded beforehand.
 */
#include "Scripts/AOT/Boot/WebDsClientSettings.h"

#include "Engine/Log/Log.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Scripts/AOT/Boot/BootUpdater.h"
#include "Scripts/AOT/Boot/HotUpdateRuntimeConfig.h"
#include "Scripts/AOT/Boot/Internal/ClientConfigRecords.h"
#include "Scripts/AOT/Boot/ServerConfigCache.h"

#include <optional>

namespace Velmo::AOT {

namespace {

struct MemoryValues {
    std::optional<std::string> _cachedHost;
    int _cachedPort = 0;
    bool _cachedSsl = false;
    // Tells stored values from the initial ones; a false SSL flag alone could mean either.
    bool _hasMemoryCache = false;
};

MemoryValues& State() {
    static MemoryValues state;
    return state;
}

// Takes a wide integer so that the range is tested before the value is narrowed to 16 bits, where
// 65537 would turn into 1.
bool IsUsablePort(std::int64_t port) { return port >= 1 && port <= 65535; }

// Searched anew on every read: after the boot scene is gone there are no boot settings.
const HotUpdateRuntimeConfig* TryBootConfig() {
    const BootUpdater* updater = Engine::FindFirst<BootUpdater>(true);
    return updater ? &updater->Config() : nullptr;
}

std::optional<Internal::WebDsServerConfigFile> TryServerConfig() {
    std::string json;
    // Not loaded and unreadable both come back as null, so callers move on to their next source;
    // only the unreadable case logs a warning.
    if (!ServerConfigCache::TryGetJson(json) || json.empty()) return std::nullopt;
    try {
        return Internal::WebDsServerConfigFile::Map(json);
    } catch (const std::exception& e) {
        Engine::Log::Warning(std::string("[WebDs] 读取 server.config 失败: ") + e.what());
        return std::nullopt;
    }
}

// A source without a usable host is passed over and the next one asked. Null means that no source
// names a host, which Host and HasReachableHostConfigured treat differently.
std::optional<std::string> TryExplicitHost() {
    if (const HotUpdateRuntimeConfig* config = TryBootConfig())
        if (auto host = Internal::NormalizeConfiguredHost(config->webDsHost)) return host;
    const MemoryValues& memory = State();
    if (memory._hasMemoryCache)
        if (auto host = Internal::NormalizeConfiguredHost(memory._cachedHost.value_or(""))) return host;
    if (auto host = Internal::NormalizeConfiguredHost(
            Engine::PreferenceStore::GetString(WebDsClientSettings::PrefHost, "")))
        return host;
    if (const auto cfg = TryServerConfig()) return Internal::NormalizeConfiguredHost(cfg->webDsHost);
    return std::nullopt;
}

// Searched independently of the host, so the two may come from different sources. With boot port 0
// and 7000 in memory, the result is 7000.
std::optional<std::uint16_t> TryExplicitPort() {
    if (const HotUpdateRuntimeConfig* config = TryBootConfig(); config && IsUsablePort(config->webDsPort))
        return static_cast<std::uint16_t>(config->webDsPort);
    const MemoryValues& memory = State();
    if (memory._hasMemoryCache && IsUsablePort(memory._cachedPort)) return static_cast<std::uint16_t>(memory._cachedPort);
    if (Engine::PreferenceStore::HasKey(WebDsClientSettings::PrefPort)) {
        const std::int32_t stored = Engine::PreferenceStore::GetInt(WebDsClientSettings::PrefPort, 0);
        if (IsUsablePort(stored)) return static_cast<std::uint16_t>(stored);
    }
    if (const auto cfg = TryServerConfig(); cfg && IsUsablePort(cfg->webDsPort))
        return static_cast<std::uint16_t>(cfg->webDsPort);
    return std::nullopt;
}

void StoreValues(const std::optional<std::string>& host, int port, bool useSsl) {
    MemoryValues& memory = State();
    memory._cachedHost = host.value_or("");
    memory._cachedPort = port;
    memory._cachedSsl = useSsl;
    memory._hasMemoryCache = true;
    // Without a host the key is deleted, so that a host stored by an earlier run cannot come back
    // through TryExplicitHost.
    if (host)
        Engine::PreferenceStore::SetString(WebDsClientSettings::PrefHost, *host);
    else
        Engine::PreferenceStore::DeleteKey(WebDsClientSettings::PrefHost);
    Engine::PreferenceStore::SetInt(WebDsClientSettings::PrefPort, port);
    Engine::PreferenceStore::SetInt(WebDsClientSettings::PrefSsl, useSsl ? 1 : 0);
    Internal::SavePrefs("WebDs");
}

}  // namespace

std::string WebDsClientSettings::Host() { return TryExplicitHost().value_or(std::string(DefaultHost)); }

std::uint16_t WebDsClientSettings::Port() { return TryExplicitPort().value_or(DefaultWsPort); }

bool WebDsClientSettings::UseSsl() {
    // While the boot component exists its flag decides, even when the host comes from elsewhere.
    if (const HotUpdateRuntimeConfig* config = TryBootConfig()) return config->webDsUseSsl;
    const MemoryValues& memory = State();
    // A flag has no unusable value that could be passed over, so the first source present decides,
    // even when it says false.
    if (memory._hasMemoryCache) return memory._cachedSsl;
    // The key's presence is tested first because a stored 0 is a real answer and must not fall
    // through to the packaged configuration.
    if (Engine::PreferenceStore::HasKey(PrefSsl)) return Engine::PreferenceStore::GetInt(PrefSsl, 0) != 0;
    if (const auto cfg = TryServerConfig()) return cfg->webDsUseSsl;
    return false;
}

std::string WebDsClientSettings::Scheme() { return UseSsl() ? "wss" : "ws"; }

int WebDsClientSettings::ProtocolVersion() { return DefaultProtocolVersion; }

// The default host does not count: Host can return a text while this is false.
bool WebDsClientSettings::HasReachableHostConfigured() { return TryExplicitHost().has_value(); }

// A null config is allowed and leaves the packaged configuration as the only source. The result is
// stored in every case, even without a host.
void WebDsClientSettings::CaptureFromBoot(const HotUpdateRuntimeConfig* config) {
    std::optional<std::string> host;
    std::optional<int> port;
    bool useSsl = false;
    if (config) {
        host = Internal::NormalizeConfiguredHost(config->webDsHost);
        // An unusable boot port leaves this empty, so the packaged port can fill it below.
        if (IsUsablePort(config->webDsPort)) port = config->webDsPort;
        useSsl = config->webDsUseSsl;
    }
    if (const auto cfg = TryServerConfig()) {
        if (!host) {
            // The flag goes with the host's source.
            host = Internal::NormalizeConfiguredHost(cfg->webDsHost);
            // Replaces the boot flag: boot settings with SSL on but no host, and a packaged host
            // with SSL off, give off.
            useSsl = cfg->webDsUseSsl;
        }
        // Filled on its own, so a boot host can be paired with the packaged port.
        if (!port && IsUsablePort(cfg->webDsPort)) port = cfg->webDsPort;
    }
    // The default is stored like a chosen port, so later reads find it in memory.
    const int storedPort = port.value_or(DefaultWsPort);
    StoreValues(host, storedPort, useSsl);
    if (host)
        Engine::Log::Info("[WebDs] 已缓存 DS 端点 " + Scheme() + "://" + *host + ":" + std::to_string(storedPort) +
                          " shellProtocol=" + std::to_string(DefaultProtocolVersion) +
                          " source=" + ServerConfigCache::Source());
}

void WebDsClientSettings::ApplyExplicit(std::string_view host, int port, bool useSsl) {
    // A port outside 1 to 65535, such as 0 or 70000, is replaced by the default instead of being
    // refused.
    StoreValues(Internal::NormalizeConfiguredHost(host), IsUsablePort(port) ? port : DefaultWsPort, useSsl);
}

// Clears memory and the loaded configuration text but not the preferences, so later reads can
// still find the values stored there.
void WebDsClientSettings::InvalidateCache() {
    MemoryValues& memory = State();
    memory._cachedHost.reset();
    memory._cachedPort = 0;
    memory._cachedSsl = false;
    memory._hasMemoryCache = false;
    ServerConfigCache::Invalidate();
}

}  // namespace Velmo::AOT
