/*
 * Holds one backend API address for the process and works out where it comes from. At boot
 * CaptureFromBoot picks a source and passes the address to SetRuntimeBaseUrl, which fills the
 * shared state and the preferences; a read before that makes EnsureCache decide from the bootstrap
 * preference or the configuration instead. Candidates are tested with IsHttpUrl, and a failing one
 * gives way to the next source. ServerConfigCache has to hold the configuration text before the
 * first read or capture, or that source counts as empty.
 */
#include "Scripts/AOT/Boot/LanApiSettings.h"

#include "Engine/Log/Log.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/HotUpdateRuntimeConfig.h"
#include "Scripts/AOT/Boot/HotUpdateServerEndpoint.h"
#include "Scripts/AOT/Boot/Internal/ClientConfigRecords.h"
#include "Scripts/AOT/Boot/Internal/HttpUrl.h"
#include "Scripts/AOT/Boot/ServerConfigCache.h"
#include "Scripts/AOT/Boot/VelmoRuntimeRole.h"

#include <optional>

namespace Velmo::AOT {

namespace {

constexpr std::string_view Tag = "LanApi";

// _cached tells "not looked up yet" from "looked up, nothing found". In the second case
// _lanApiBase holds "" and later reads do not parse the configuration again.
struct ApiState {
    std::optional<std::string> _lanApiBase;
    bool _cached = false;
};

// A local static is built on first use, so callers do not depend on the start-up order of other
// statics.
ApiState& State() {
    static ApiState state;
    return state;
}

// Builds the address from the configuration: lanApiHost first, webDsHost when the former gives no
// usable host. No text, no host and any standard exception all end in "", so callers have a single
// failure value to test.
std::string ReadConfiguredApiUrl() {
    try {
        std::string json;
        if (!ServerConfigCache::TryGetJson(json) || json.empty()) return "";
        const Internal::ServerConfigDto cfg = Internal::ServerConfigDto::Map(json);
        std::optional<std::string> host = Internal::NormalizeConfiguredHost(cfg.lanApiHost.value_or(""));
        if (!host) host = Internal::NormalizeConfiguredHost(cfg.webDsHost.value_or(""));
        if (!host) return "";
        // Only "https", trimmed and in any case, selects https; a missing or different scheme
        // means http.
        const bool https = Engine::Text::EqualsIgnoreCase(
            Engine::Text::TrimView(cfg.lanApiScheme.value_or("")), "https");
        // A port of 0 or below counts as not set and becomes 15401.
        const int port = cfg.lanApiPort > 0 ? cfg.lanApiPort : LanApiSettings::DefaultLanApiPort;
        return LanApiSettings::TrimSlash(HotUpdateServerEndpoint::AppendUrlPath(
            HotUpdateServerEndpoint::BuildOrigin(https ? "https" : "http", *host, port),
            cfg.lanApiBasePath.value_or("")));
    } catch (const std::exception& e) {
        Engine::Log::Warning(std::string("[LanApi] read bootstrap server config failed: ") + e.what());
        return "";
    }
}

// A stress-test server that is not an HTTP(S) URL is passed over by every chain.
bool TryGetStressServer(std::string& url) {
    url.clear();
    if (!VelmoRuntimeRole::IsStressClient() || Engine::Text::IsBlank(VelmoRuntimeRole::StressServer())) return false;
    url = LanApiSettings::TrimSlash(VelmoRuntimeRole::StressServer());
    // url keeps the trimmed text even when this is false, so callers must go by the result and not
    // by url being empty.
    return Internal::IsHttpUrl(url);
}

// Runs the lookup once. A stored bootstrap address that passes the URL test wins, and the
// configuration is then not read at all. An empty answer is kept as well, so a configuration
// loaded later goes unseen until InvalidateCache or SetRuntimeBaseUrl changes the state.
void EnsureCache() {
    ApiState& state = State();
    if (state._cached) return;
    const std::string stored = Engine::PreferenceStore::GetString(LanApiSettings::BootstrapUrlKey, "");
    state._lanApiBase = Internal::IsHttpUrl(stored) ? LanApiSettings::TrimSlash(stored) : ReadConfiguredApiUrl();
    state._cached = true;
}

}  // namespace

std::string LanApiSettings::LanApiBaseUrl() {
    EnsureCache();
    return TrimSlash(State()._lanApiBase.value_or(""));
}

bool LanApiSettings::HasLanApi() { return !Engine::Text::IsBlank(LanApiBaseUrl()); }

bool LanApiSettings::HasDsAllocate() { return HasLanApi(); }

// Nothing found here is stored: while the API base is blank, the later sources are asked again on
// each call, so the answer can change with them.
std::string LanApiSettings::ResolveJsonApiBaseUrl() {
    std::string stress;
    if (TryGetStressServer(stress)) return stress;
    if (std::string base = LanApiBaseUrl(); !Engine::Text::IsBlank(base)) return base;
    if (std::optional<std::string> origin; HotUpdateServerEndpoint::TryGetClientBaseUrl(origin)) return *origin;
    const std::string stored = Engine::PreferenceStore::GetString(HotUpdateUrlKey, "");
    if (!Engine::Text::IsBlank(stored)) return TrimSlash(stored);
    return std::string(HotUpdateServerEndpoint::DefaultBaseUrl);
}

void LanApiSettings::CaptureFromBoot(const HotUpdateRuntimeConfig* config) {
    std::string stress;
    if (TryGetStressServer(stress)) {
        // Passing false leaves the bootstrap key alone, so the stress-test address is not taken as
        // a chosen server at the next boot; SetRuntimeBaseUrl still writes it under
        // HotUpdateUrlKey.
        SetRuntimeBaseUrl(stress, false);
        return;
    }
    const std::string bootstrap = Engine::PreferenceStore::GetString(BootstrapUrlKey, "");
    const std::string preset = Engine::PreferenceStore::GetString(LegacySelectionKey, "");

    // A legacy server selection wins over the configuration once, and is then carried forward
    // under the bootstrap key.
    std::string candidate;
    bool migrate = false;
    // The legacy path needs all three: no usable bootstrap address, a selection, and one other
    // than "package". HotUpdateUrlKey must be read here, before SetRuntimeBaseUrl below overwrites
    // it with the chosen address.
    if (!Internal::IsHttpUrl(bootstrap) && !Engine::Text::IsBlank(preset) && preset != "package") {
        candidate = Engine::PreferenceStore::GetString(HotUpdateUrlKey, "");
        // Set only when the legacy address itself is usable, so an address from the configuration
        // or the default is not carried forward as if a player had selected it.
        migrate = Internal::IsHttpUrl(candidate);
    } else {
        candidate = bootstrap;
    }
    if (!Internal::IsHttpUrl(candidate)) candidate = ReadConfiguredApiUrl();
    if (!Internal::IsHttpUrl(candidate) && config && !Engine::Text::IsBlank(config->serverBaseUrl))
        candidate = config->serverBaseUrl;
    const std::string chosen =
        Internal::IsHttpUrl(candidate) ? candidate : std::string(HotUpdateServerEndpoint::DefaultBaseUrl);

    SetRuntimeBaseUrl(chosen, false);
    if (migrate) {
        // From the next boot on, this address passes the test on the bootstrap key, so the legacy
        // branch is not entered again although LegacySelectionKey stays in place.
        Engine::PreferenceStore::SetString(BootstrapUrlKey, TrimSlash(chosen));
        Internal::SavePrefs(Tag);
    }
    const std::string source =
        Engine::PreferenceStore::HasKey(BootstrapUrlKey) ? std::string("selected-url") : ServerConfigCache::Source();
    Engine::Log::Info("[LanApi] bootstrap api=" + LanApiBaseUrl() + " source=" + source);
}

// Trims before testing, so memory and both preference keys receive the same text. Setting _cached
// keeps a later EnsureCache from replacing the address. A refused URL leaves the earlier base and
// the preferences untouched.
void LanApiSettings::SetRuntimeBaseUrl(std::string_view baseUrl, bool persistForNextBoot) {
    const std::string url = TrimSlash(baseUrl);
    if (!Internal::IsHttpUrl(url)) return;
    ApiState& state = State();
    state._lanApiBase = url;
    state._cached = true;
    Engine::PreferenceStore::SetString(HotUpdateUrlKey, url);
    if (persistForNextBoot) Engine::PreferenceStore::SetString(BootstrapUrlKey, url);
    Internal::SavePrefs(Tag);
}

void LanApiSettings::ApplyExplicit(std::string_view host, int port, std::string_view scheme,
                                   std::string_view lanApiBasePath) {
    const std::optional<std::string> h = Internal::NormalizeConfiguredHost(host);
    if (!h) return;
    const bool https = Engine::Text::EqualsIgnoreCase(Engine::Text::TrimView(scheme), "https");
    // Ports outside 1 to 65535 fall back: 0 and 70000 both become 15401.
    const int p = port >= 1 && port <= 65535 ? port : DefaultLanApiPort;
    SetRuntimeBaseUrl(HotUpdateServerEndpoint::AppendUrlPath(
                          HotUpdateServerEndpoint::BuildOrigin(https ? "https" : "http", *h, p), lanApiBasePath),
                      true);
}

// Both layers go together: with the old configuration text still cached, the next read would
// derive the same address again. A valid address under the bootstrap key comes back on that read,
// since EnsureCache asks the preferences first.
void LanApiSettings::InvalidateCache() {
    ApiState& state = State();
    state._lanApiBase.reset();
    state._cached = false;
    ServerConfigCache::Invalidate();
}

std::string LanApiSettings::TrimSlash(std::string_view url) { return HotUpdateServerEndpoint::TrimSlash(url); }

}  // namespace Velmo::AOT
