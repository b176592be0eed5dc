// The boot settings object: one belongs to each BootUpdater, created with these defaults and then
// given the values the boot scene stores for it. Read by the endpoint captures (LanApiSettings,
// WebDsClientSettings), the update flow, the code loader and the entry into the game. A plain value;
// main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace Velmo::AOT {

struct HotUpdateRuntimeConfig {
    // Far above any real game module, far below what a device can hold.
    static constexpr std::int64_t DefaultMaxCodeDownloadBytes = 256ll * 1024 * 1024;

    // Optional override of the server base URL; empty uses the lobby server of the packaged
    // configuration. Not meant for a fixed local-network address.
    std::string serverBaseUrl;
    // When the version check or a download fails, continue with the code inside the package.
    bool allowOfflineFallback = true;
    // Scene loaded after the update: from the build's scene list, else through the content catalogs.
    std::string nextSceneName = "Lobby";
    // Full name of the entry type inside the hot-update assembly, and its public static method
    // without parameters.
    std::string hotUpdateEntryType = "Velmo.HotUpdate.HotUpdateEntry";
    std::string hotUpdateEntryMethod = "Start";
    // The web player skips the update and enters at once.
    bool skipHotUpdateOnWeb = true;
    // Web multiplayer only: websocket endpoint of the dedicated game server. An empty host means
    // not set; the port is kept apart from the transport's UDP default 5000; TLS for HTTPS pages.
    std::string webDsHost;
    std::int32_t webDsPort = 5001;
    bool webDsUseSsl = false;
    // A downloaded release is set aside, and the packaged baseline runs in its place, after this
    // many launches whose entry threw, crashed launches in a row, or launches in a row that ended
    // without any record (killed, power lost). A value below 1 never sets a release aside for it.
    std::int32_t rollbackAfterEntryFailures = 1;
    std::int32_t rollbackAfterCrashes = 2;
    std::int32_t rollbackAfterUnrecordedEnds = 4;
    // Largest code or metadata file the code loader downloads, in bytes; a larger answer fails
    // the download and leaves nothing. 0 or less means the default.
    std::int64_t maxCodeDownloadBytes = DefaultMaxCodeDownloadBytes;
};

}  // namespace Velmo::AOT
