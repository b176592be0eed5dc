/*
 * Finds the server origin the client should talk to and builds or rewrites URLs from it. A query
 * loads the configuration text from the packaged file, or from ServerConfigCache when no such file
 * can be read, maps it onto a record, and lets BuildApiOrigin choose host, scheme, port and base
 * path. The Resolve methods add fallbacks to that result, and SyncResolvedUrlToPrefs stores it.
 * The one piece of shared state is the content CDN base: until SetActiveCdnBase has stored a
 * non-empty value, RewriteToLobbyCdn leaves the "/aa/" part on the JSON API base.
 */
#include "Scripts/AOT/Boot/HotUpdateServerEndpoint.h"

#include "Engine/Log/Log.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/Internal/ClientConfigRecords.h"
#include "Scripts/AOT/Boot/Internal/PackagedFile.h"
#include "Scripts/AOT/Boot/LanApiSettings.h"
#include "Scripts/AOT/Boot/ServerConfigCache.h"

#ifndef VELMO_DEFAULT_SERVER_URL
#define VELMO_DEFAULT_SERVER_URL "http://127.0.0.1/velmo"
#endif

namespace Velmo::AOT {

// The view points at a string literal, so it stays valid for the whole run.
const std::string_view HotUpdateServerEndpoint::DefaultBaseUrl = VELMO_DEFAULT_SERVER_URL;

namespace {

// The UTF-8 byte-order mark, which some editors put before the text and which is no part of the
// JSON.
constexpr std::string_view Bom = "\xEF\xBB\xBF";

// A static local is created on first use, so callers in other static initializers find it ready.
// The reference serves both reading and writing.
std::optional<std::string>& ActiveCdnBaseState() {
    static std::optional<std::string> activeCdnBase;
    return activeCdnBase;
}

// Both sources of text end here. cfg is assigned only after Map has returned, so a blank or
// malformed text leaves it as it was; source is used for the log alone.
bool AcceptConfigText(std::string_view text, const std::string& source, Internal::ServerConfigFile& cfg) {
    if (Engine::Text::IsBlank(text)) return false;
    if (Engine::Text::StartsWith(text, Bom)) text.remove_prefix(Bom.size());
    try {
        cfg = Internal::ServerConfigFile::Map(text);
        return true;
    } catch (const std::exception& e) {
        Engine::Log::Warning("[HotUpdateServerEndpoint] 解析配置失败: " + source + " → " + e.what());
        return false;
    }
}

bool TryCachedConfig(Internal::ServerConfigFile& cfg) {
    std::string json;
    if (!ServerConfigCache::TryGetJson(json) || Engine::Text::IsBlank(json)) return false;
    return AcceptConfigText(json, ServerConfigCache::Source(), cfg);
}

// On Android the packaged folder is an archive URL, so only the cached text can be read there.
bool TryLoadConfig(Internal::ServerConfigFile& cfg) {
    const std::optional<std::string> path =
        Internal::FindLocalPackagedFile(HotUpdateServerEndpoint::StreamingConfigRelative);
    // The cache stands in when there is no packaged file or reading it throws. A file that was
    // read decides the result by itself: if its text is blank or malformed, the answer is false
    // and the cache is not tried.
    if (!path) return TryCachedConfig(cfg);
    std::string text;
    try {
        text = Internal::ReadAllText(*path);
    } catch (const std::exception& e) {
        Engine::Log::Warning("[HotUpdateServerEndpoint] 读取配置失败: " + *path + " → " + e.what());
        return TryCachedConfig(cfg);
    }
    return AcceptConfigText(text, *path, cfg);
}

std::string BuildApiOrigin(const Internal::ServerConfigFile& cfg) {
    std::optional<std::string> host = Internal::NormalizeConfiguredHost(cfg.lanApiHost.value_or(""));
    if (!host) host = Internal::NormalizeConfiguredHost(cfg.webDsHost.value_or(""));
    if (!host) return "";
    const std::string_view rawScheme = cfg.lanApiScheme ? std::string_view(*cfg.lanApiScheme) : std::string_view();
    // Anything but "https" means http here, while NormalizeScheme turns an unknown scheme into
    // https. Passing the raw value on to BuildOrigin would therefore change the result for a text
    // such as "ftp".
    const bool https = !Engine::Text::IsBlank(rawScheme) &&
                       Engine::Text::ToLowerInvariant(Engine::Text::TrimView(rawScheme)) == "https";
    // Map leaves 0 for a missing port, so zero and negative values both select the default.
    const int port = cfg.lanApiPort > 0 ? cfg.lanApiPort : HotUpdateServerEndpoint::DefaultPort;
    return HotUpdateServerEndpoint::AppendUrlPath(
        HotUpdateServerEndpoint::BuildOrigin(https ? "https" : "http", *host, port), cfg.lanApiBasePath.value_or(""));
}

std::string RemapRemoteAa(std::string url) {
    const std::optional<std::string>& cdnBase = ActiveCdnBaseState();
    if (!cdnBase || cdnBase->empty()) return url;
    const std::size_t cdn = Engine::Text::IndexOfIgnoreCase(url, "/cdn/");
    if (cdn == std::string::npos) return url;
    // The search starts at the "/cdn/" match itself, so "/cdn/aa/" is found too, with the slash
    // shared. The index is relative to cdn and has to be added to it below.
    const std::size_t aa = Engine::Text::IndexOfIgnoreCase(std::string_view(url).substr(cdn), "/aa/");
    if (aa == std::string::npos) return url;
    return *cdnBase + "/aa/" + url.substr(cdn + aa + 4);
}

}  // namespace

bool HotUpdateServerEndpoint::TryGetClientBaseUrl(std::optional<std::string>& baseUrl) {
    // Cleared first, so that a value left in the caller's variable does not outlive a failed load.
    baseUrl.reset();
    Internal::ServerConfigFile cfg;
    if (!TryLoadConfig(cfg)) return false;
    baseUrl = BuildApiOrigin(cfg);
    return !baseUrl->empty();
}

// Content and API share one configured origin; ActiveCdnBase plays no part in this answer.
bool HotUpdateServerEndpoint::TryGetCdnBaseUrl(std::optional<std::string>& baseUrl) {
    return TryGetClientBaseUrl(baseUrl);
}

std::string HotUpdateServerEndpoint::ResolveClientBaseUrl(std::string_view fallback) {
    std::optional<std::string> origin;
    // True guarantees a non-empty value, which makes the dereference valid.
    if (TryGetClientBaseUrl(origin)) return *origin;
    // Tested after trimming: a fallback of slashes alone would otherwise give "", and this
    // resolver never answers blank.
    std::string trimmed = TrimSlash(fallback);
    if (trimmed.empty()) return std::string(DefaultBaseUrl);
    return trimmed;
}

std::string HotUpdateServerEndpoint::ResolveCdnBaseUrl(std::string_view fallback) {
    return ResolveClientBaseUrl(fallback);
}

void HotUpdateServerEndpoint::SyncResolvedUrlToPrefs(std::string_view prefsKey) {
    if (Engine::Text::IsBlank(prefsKey)) return;
    std::optional<std::string> origin;
    // Without a configured origin the value already stored under the key stays; no fallback is
    // written.
    if (!TryGetClientBaseUrl(origin)) return;
    Engine::PreferenceStore::SetString(prefsKey, *origin);
    Internal::SavePrefs("HotUpdateServerEndpoint");
}

void HotUpdateServerEndpoint::InvalidateCache() {}

const std::optional<std::string>& HotUpdateServerEndpoint::ActiveCdnBase() { return ActiveCdnBaseState(); }

// A nullopt argument is stored as "", so the state does not return to nullopt once set. Either
// value turns the "/aa/" remapping off.
void HotUpdateServerEndpoint::SetActiveCdnBase(std::optional<std::string_view> cdnBase) {
    ActiveCdnBaseState() = TrimSlash(cdnBase.value_or(std::string_view()));
}

std::string HotUpdateServerEndpoint::RewriteToLobbyCdn(std::string_view url) {
    if (url.empty()) return "";
    const std::size_t cdn = Engine::Text::IndexOfIgnoreCase(url, "/cdn/");
    const std::size_t scheme = url.find("://");
    // Relative paths and local files have no "://" before their "/cdn/" and stay as they are.
    if (cdn == std::string_view::npos || scheme == std::string_view::npos || scheme > cdn) return std::string(url);
    const std::string base = TrimSlash(LanApiSettings::ResolveJsonApiBaseUrl());
    if (base.empty()) return std::string(url);
    return RemapRemoteAa(base + std::string(url.substr(cdn)));
}

std::string HotUpdateServerEndpoint::BuildOrigin(std::string_view scheme, std::string_view host, int port) {
    const std::string s = NormalizeScheme(scheme);
    const std::string h = Engine::Text::Trim(host);
    if (h.empty()) return "";
    if (ShouldOmitPort(s, port)) return TrimSlash(s + "://" + h);
    return TrimSlash(s + "://" + h + ":" + std::to_string(port));
}

std::string HotUpdateServerEndpoint::AppendUrlPath(std::string_view origin, std::string_view path) {
    const std::string o = TrimSlash(origin);
    if (Engine::Text::IsBlank(path)) return o;
    std::string p = Engine::Text::Trim(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    // Counts the surplus slashes, leaving one, so that they go in a single erase.
    std::size_t leading = 0;
    while (p.size() - leading >= 2 && p[leading] == '/' && p[leading + 1] == '/') ++leading;
    p.erase(0, leading);
    if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
    return TrimSlash(o + p);
}

// Host and port without a scheme; the scheme matters only for deciding whether the port is its
// default.
std::string HotUpdateServerEndpoint::BuildAuthority(std::string_view host, int port, std::string_view scheme) {
    const std::string h = Engine::Text::Trim(host);
    if (h.empty()) return "";
    if (ShouldOmitPort(scheme, port)) return h;
    return h + ":" + std::to_string(port);
}

std::string HotUpdateServerEndpoint::NormalizeScheme(std::string_view scheme) {
    if (Engine::Text::IsBlank(scheme)) return "http";
    return Engine::Text::ToLowerInvariant(Engine::Text::TrimView(scheme)) == "http" ? "http" : "https";
}

// A port of zero or below means "none given". 443 with http or 80 with https is not the scheme's
// default and stays in the URL.
bool HotUpdateServerEndpoint::ShouldOmitPort(std::string_view scheme, int port) {
    const std::string s = NormalizeScheme(scheme);
    if (port <= 0) return true;
    return (s == "https" && port == 443) || (s == "http" && port == 80);
}

// AppendUrlPath and RewriteToLobbyCdn rely on this: a text starting with '/' can be added to the
// result without doubling the slash.
std::string HotUpdateServerEndpoint::TrimSlash(std::string_view url) {
    if (Engine::Text::IsBlank(url)) return "";
    std::string_view trimmed = Engine::Text::TrimView(url);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    return std::string(trimmed);
}

}  // namespace Velmo::AOT
