// The records the endpoint classes map the packaged configuration text onto, one per reader, each
// holding only the members that reader uses. Members are read by exact name; a member that is
// missing, null or of another JSON kind keeps its default, as does an integer outside 32 bits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Velmo::AOT::Internal {

// Read by HotUpdateServerEndpoint.
struct ServerConfigFile {
    std::optional<std::string> host;
    std::int32_t port = 0;
    std::optional<std::string> lanApiHost;
    std::int32_t lanApiPort = 0;
    std::optional<std::string> lanApiScheme;
    std::optional<std::string> lanApiBasePath;
    std::optional<std::string> webDsHost;

    // Throws Engine::JsonException when the text is not JSON or not a JSON object.
    static ServerConfigFile Map(std::string_view text);
};

// Read by LanApiSettings.
struct ServerConfigDto {
    std::optional<std::string> webDsHost;
    std::optional<std::string> lanApiHost;
    std::int32_t lanApiPort = 0;
    std::optional<std::string> lanApiScheme;
    std::optional<std::string> lanApiBasePath;

    static ServerConfigDto Map(std::string_view text);
};

// Read by WebDsClientSettings.
struct WebDsServerConfigFile {
    std::string webDsHost;
    std::int32_t webDsPort = 0;
    bool webDsUseSsl = false;

    static WebDsServerConfigFile Map(std::string_view text);
};

// Host rule shared by the readers: blank, "127.0.0.1" (exact) and "localhost" (any case) give
// nullopt; anything else the trimmed value.
std::optional<std::string> NormalizeConfiguredHost(std::string_view raw);

// Saves the preference store; a failed write is logged as a warning under tag and the values stay
// in memory, so that resolving an endpoint never stops the boot.
void SavePrefs(std::string_view tag);
// The same for a step that saves the store itself (as LocalVersionStore's writes do).
void SavePrefs(std::string_view tag, const std::function<void()>& save);

}  // namespace Velmo::AOT::Internal
