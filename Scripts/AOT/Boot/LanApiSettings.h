// The backend JSON API base URL: fixed at boot by CaptureFromBoot from the stress-test server, the
// preference store, the packaged configuration, the boot settings and the built-in default (in that
// order), and answered from memory afterwards. The backend's default port is 15401. Main thread
// only; the state lives for the process and nothing here throws.
#pragma once

#include <string>
#include <string_view>

namespace Velmo::AOT {

struct HotUpdateRuntimeConfig;

class LanApiSettings {
public:
    static constexpr int DefaultLanApiPort = 15401;
    static constexpr std::string_view BootstrapUrlKey = "Velmo.BootstrapServerBaseUrl";
    static constexpr std::string_view HotUpdateUrlKey = "Velmo.HotUpdateServerUrl";
    static constexpr std::string_view LegacySelectionKey = "Velmo.ClientServerPreset";

    // The API base in memory, decided on first read from the preferences or the configuration
    // (so load the configuration first); "" when neither gives one.
    static std::string LanApiBaseUrl();
    static bool HasLanApi();
    static bool HasDsAllocate();
    // Stress-test server, API base, configured server origin, "Velmo.HotUpdateServerUrl", default.
    static std::string ResolveJsonApiBaseUrl();

    // Fixes the API base at boot; config may be null. Afterwards the base is always an HTTP(S) URL.
    static void CaptureFromBoot(const HotUpdateRuntimeConfig* config);
    // Replaces the API base; anything but an absolute HTTP(S) URL with a host is ignored.
    static void SetRuntimeBaseUrl(std::string_view baseUrl, bool persistForNextBoot);
    // Builds a base from parts (blank or loopback host: nothing happens) for this and later boots.
    static void ApplyExplicit(std::string_view host, int port, std::string_view scheme,
                              std::string_view lanApiBasePath);
    // Forgets the API base in memory and the cached configuration text; preferences stay.
    static void InvalidateCache();

    static std::string TrimSlash(std::string_view url);
};

}  // namespace Velmo::AOT
