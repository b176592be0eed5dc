// Engine::ContentCatalogs: the content-catalog system. Catalogs (JSON, below) list assets by key
// with the bundles they need; each loaded catalog becomes a ResourceLocator, registered after the
// locators already present, and lookups walk the registered list in order. Bundles listed by a
// remote catalog are downloaded through Engine::WebRequest into a content cache under the
// persistent data folder; the package's own catalog and bundles live under RuntimePath().
// Two hooks let the game shape traffic: a web-request override, handed every request before it
// is sent, and a resource-id transform, asked for the id of every location when it is resolved.
// Every operation returns a ContentHandle the caller must release. Main thread only.
//
// Catalog file (catalog.json):
//   {
//     "locatorId": "package",                        optional; default: the id it was loaded from
//     "bundles": [                                   what entries depend on
//       { "name": "lobby", "id": "Android/lobby.bundle", "size": 2048, "hash": "<sha-256 hex>" }
//     ],
//     "entries": [
//       { "keys": ["Lobby", 5071], "type": "Scene", "id": "Lobby", "dependencies": ["lobby"] },
//       { "keys": ["NetHashes"], "type": "TextAsset", "id": "NetHashes", "dependencies": ["lobby"] }
//     ]
//   }
// Keys are texts or integers. A bundle id that is neither a URL ("scheme://") nor an absolute
// path is relative to the folder of the catalog as it was read. "size" feeds the download size;
// "hash", when given, is checked on download and names the cached copy. A scene entry's id names
// a scene builder (SceneManager); a text asset's id names a member of its bundle's "assets", or,
// when it has no bundle, a file or URL holding the text (relative ids as for bundles). A catalog
// read over HTTP(S) may not name local files.
// Bundle file: { "assets": { "NetHashes": "<text>" } }.
// Settings file (settings.json, optional, next to catalog.json): { "catalogId": "<id>" } names the
// package catalog, resolved through the transform; without it, RuntimePath()/catalog.json is read.
#pragma once

#include "Engine/Content/ContentHandle.h"
#include "Engine/Content/ResourceLocation.h"
#include "Engine/Content/ResourceLocator.h"
#include "Engine/Content/LoadedScene.h"
#include "Engine/Content/TextAsset.h"
#include "Engine/Objects/SceneManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

class WebRequest;

class ContentCatalogs {
public:
    using WebRequestHook = std::function<void(WebRequest*)>;
    // Receives the location being resolved (null never happens here, but hooks must allow it).
    using IdTransform = std::function<std::string(const ResourceLocation*)>;

    static constexpr std::string_view RuntimeFolderName = "aa";
    static constexpr std::string_view CatalogFileName = "catalog.json";
    static constexpr std::string_view SettingsFileName = "settings.json";
    static constexpr std::string_view CacheFolderName = "ContentCache";
    // Bundles fetched at the same time by one download.
    static constexpr int MaxConcurrentDownloads = 4;
    // Most bytes of a catalog, or of a text asset read from its own file, held in memory: far
    // above any real one; a larger one fails to load. Bundles go to files and have no such bound.
    static constexpr std::uint64_t MaxInMemoryBytes = 64ull * 1024 * 1024;

    // The packaged data folder + "/aa": the package's catalog, settings and bundles.
    static std::string RuntimePath();
    // The persistent data folder + "/ContentCache".
    static std::string CachePath();

    // Reads the package's catalog and registers its locator. Once it has succeeded, later calls
    // succeed at once with the same locator; after a failure the next call tries again.
    static ContentHandle<std::shared_ptr<ResourceLocator>> InitializeAsync();
    // Reads a catalog from a URL or path (the id goes through the transform) and registers it last.
    static ContentHandle<std::shared_ptr<ResourceLocator>> LoadCatalog(std::string catalogUrl);

    // The registered locators, in lookup order (a copy).
    static std::vector<std::shared_ptr<ResourceLocator>> ResourceLocators();
    // Appends a locator. Throws ArgumentNullException for null, InvalidOperationException when it
    // is registered already.
    static void AddResourceLocator(std::shared_ptr<ResourceLocator> locator);
    // False when it was not registered.
    static bool RemoveResourceLocator(const std::shared_ptr<ResourceLocator>& locator);
    static void ClearResourceLocators();

    // Bytes still to download for every bundle the keys' assets need, in all registered locators:
    // remote bundles not yet in the cache, by their catalog size. Fails for a key no locator holds.
    static ContentHandle<std::int64_t> MeasureDownload(std::vector<ContentKey> keys);
    // Downloads the union of the bundles the keys' assets need into the cache; the result is the
    // bytes downloaded. Percent complete counts bytes received against the catalog sizes.
    static ContentHandle<std::int64_t> DownloadDependencies(std::vector<ContentKey> keys);
    // Fetches the location's bundles (downloading what the cache lacks) and reads the text.
    static ContentHandle<std::shared_ptr<const TextAsset>> LoadTextAssetAsync(
        std::shared_ptr<const ResourceLocation> location);
    // Fetches the scene's bundles, then loads it with its builder. Without activateOnLoad the load
    // is done once the scene has loaded and waits for LoadedScene::ActivateAsync. Loads are
    // processed in request order, so priority orders nothing here.
    static ContentHandle<LoadedScene> LoadScene(std::shared_ptr<const ResourceLocation> location,
                                                       SceneLoadMode mode = SceneLoadMode::Single,
                                                       bool activateOnLoad = true, int priority = 100);

    static const WebRequestHook& WebRequestOverride();
    static void SetWebRequestOverride(WebRequestHook hook);
    static const IdTransform& InternalIdTransform();
    static void SetInternalIdTransform(IdTransform transform);
    // The id the location resolves to now: the transform's answer, or its raw id without one.
    static std::string ResolveInternalId(const ResourceLocation& location);

    // Forgets locators, hooks and the initialised catalog (tests that start over in one process).
    static void ResetForTests();
};

}  // namespace Engine
