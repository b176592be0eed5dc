// The shell's whole dealing with the engine's content catalogs: a time-out for every content web
// request and a rewrite of every location id (package catalog files stay local while no remote
// catalog is active; "/cdn/" ids are re-rooted onto the backend, their "/aa/" part onto the active
// CDN base); replacing the remote catalog from the version manifest (load from the address chosen
// once, an external one exactly as given, with retries; put first; download its bundles); local
// initialisation; the packed type-hash table of the remote catalog; the first location of a key.
// The boot flow runs one update at a time. Routines are step routines (start them on a component
// or co_await them) and end with exactly one onDone; every callback may be empty. Main thread only.
#pragma once

#include "Engine/Content/ContentCatalogs.h"
#include "Engine/Routines/Routine.h"
#include "Scripts/AOT/Version/VelmoVersionManifest.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velmo::AOT {

class HotUpdateResourceUpdater {
public:
    using StatusCallback = std::function<void(std::string status)>;
    using ProgressCallback = std::function<void(float progress)>;
    using DoneCallback = std::function<void(bool ok)>;
    // error is null when the failure has no text (and on success).
    using InitDoneCallback = std::function<void(bool ok, std::optional<std::string> error)>;

    static constexpr int RemoteRequestAttempts = 3;
    static constexpr float RetryDelaySeconds = 0.5f;
    static constexpr int WebRequestTimeoutSeconds = 15;
    static constexpr std::string_view PackedHashAddress = "NetHashes";

    // Installs the web-request time-out once per process (chained after the override found then)
    // and sets the location rewrite on every call, replacing any transform set in between.
    static void InstallLobbyRewrite();

    // Replaces the remote content catalog from the manifest (nullopt: none). onDone(true) also when
    // the manifest names no catalog; every failure leaves the package's content in use.
    static Engine::Routine UpdateFromManifest(std::optional<VelmoVersionManifest> manifest, StatusCallback onStatus,
                                              ProgressCallback onProgress, DoneCallback onDone);
    // Initialises the content catalogs locally.
    static Engine::Routine InitializeLocal(InitDoneCallback onDone);
    // Clears PackedHashOverride, then sets it from the installed remote catalog's "NetHashes" text
    // asset when there is one.
    static Engine::Routine TryLoadPackedHashTable();

    // The first location of key for asset type T (Engine::LoadedScene, Engine::TextAsset) among
    // the registered locators, in their order. An error a locator raises is not caught.
    template <typename T>
    static bool TryLocateFirst(const Engine::ContentKey& key, std::shared_ptr<const Engine::ResourceLocation>& location) {
        location.reset();
        std::vector<std::shared_ptr<const Engine::ResourceLocation>> found;
        for (const auto& locator : Engine::ContentCatalogs::ResourceLocators()) {
            if (!locator) continue;
            if (locator->Locate<T>(key, found) && !found.empty() && found.front()) {
                location = found.front();
                return true;
            }
        }
        return false;
    }

private:
    static Engine::Routine DownloadLocator(std::shared_ptr<Engine::ResourceLocator> locator, StatusCallback onStatus,
                                           ProgressCallback onProgress, DoneCallback onDone);
};

}  // namespace Velmo::AOT
