// Where the web player's websocket to the dedicated game servers is: host, port, TLS flag and the
// scheme that follows. Each value comes from the first source that gives a usable one: the boot
// component's settings (while the boot scene is loaded), the values captured or set in memory, the
// preference store, the packaged configuration, the defaults. Every read searches the loaded objects
// and parses the configuration anew, so read once per connection. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Velmo::AOT {

struct HotUpdateRuntimeConfig;

class WebDsClientSettings {
public:
    static constexpr std::uint16_t DefaultWsPort = 5001;
    static constexpr std::string_view DefaultHost = "127.0.0.1";
    static constexpr int DefaultProtocolVersion = 5;
    static constexpr std::string_view PrefHost = "Velmo.WebDs.Host";
    static constexpr std::string_view PrefPort = "Velmo.WebDs.Port";
    static constexpr std::string_view PrefSsl = "Velmo.WebDs.UseSsl";

    // The first usable host, else "127.0.0.1" (loopback is never a configured value).
    static std::string Host();
    // The first port in 1..65535, else 5001.
    static std::uint16_t Port();
    // The flag of the first source that has one, whatever its value; else false.
    static bool UseSsl();
    // "wss" when UseSsl, else "ws".
    static std::string Scheme();
    static int ProtocolVersion();
    static bool HasReachableHostConfigured();

    // Fixes the memory and preference values at boot; config may be null.
    static void CaptureFromBoot(const HotUpdateRuntimeConfig* config);
    static void ApplyExplicit(std::string_view host, int port, bool useSsl);
    // Forgets the memory values and the cached configuration text; the preferences stay.
    static void InvalidateCache();
};

}  // namespace Velmo::AOT
