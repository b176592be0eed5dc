// Server origins from the packaged client configuration, the URL-building rules other classes share
// (TrimSlash, BuildOrigin, AppendUrlPath, scheme and port rules), and the re-rooting of "/cdn/" URLs
// onto the backend in use and of their "/aa/" part onto the active content CDN. Every query reads the
// configuration anew; the only state is ActiveCdnBase. Main thread only; failures are warnings in the
// log and false, "" or a fallback value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Velmo::AOT {

class HotUpdateServerEndpoint {
public:
    // "http://" + the built-in server address + "/velmo"; a build setting (VELMO_DEFAULT_SERVER_URL).
    static const std::string_view DefaultBaseUrl;
    static constexpr int DefaultPort = 80;
    static constexpr std::string_view DefaultScheme = "http";
    static constexpr std::string_view StreamingConfigRelative = "client.config.json";

    // The configured server origin. False with baseUrl nullopt when no configuration could be read,
    // false with "" when it names no usable host.
    static bool TryGetClientBaseUrl(std::optional<std::string>& baseUrl);
    static bool TryGetCdnBaseUrl(std::optional<std::string>& baseUrl);
    // The configured origin, else TrimSlash(fallback), else DefaultBaseUrl; never blank.
    static std::string ResolveClientBaseUrl(std::string_view fallback);
    static std::string ResolveCdnBaseUrl(std::string_view fallback);
    // Writes the configured origin under prefsKey and saves; nothing when either is missing.
    static void SyncResolvedUrlToPrefs(std::string_view prefsKey);
    // Nothing is cached here; kept for callers that reset every endpoint class.
    static void InvalidateCache();

    // nullopt until the first SetActiveCdnBase, then "" or a base without trailing '/'.
    static const std::optional<std::string>& ActiveCdnBase();
    static void SetActiveCdnBase(std::optional<std::string_view> cdnBase);

    // Re-roots a URL under "/cdn/" onto the JSON API base, and its "/aa/" part onto ActiveCdnBase.
    static std::string RewriteToLobbyCdn(std::string_view url);

    static std::string BuildOrigin(std::string_view scheme, std::string_view host, int port);
    static std::string AppendUrlPath(std::string_view origin, std::string_view path);
    static std::string BuildAuthority(std::string_view host, int port, std::string_view scheme);
    // Blank or "http" (any case) gives "http"; anything else "https".
    static std::string NormalizeScheme(std::string_view scheme);
    static bool ShouldOmitPort(std::string_view scheme, int port);
    // Blank gives ""; otherwise trimmed and stripped of every trailing '/'.
    static std::string TrimSlash(std::string_view url);
};

}  // namespace Velmo::AOT
