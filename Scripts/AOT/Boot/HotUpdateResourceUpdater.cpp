/*
 * Swaps the remote content catalog in and out of the engine's locator list and falls back to
 * package content when a step fails. An update drops the previous remote locator and CDN base,
 * sets the new base, initialises local content, loads the catalog, puts its locator first and
 * downloads its bundles. The location hook reads the active CDN base and _catalogInLoad while
 * requests run, so both are set before the catalog is loaded. _remoteLocator is filled only once
 * the download has succeeded, and TryLoadPackedHashTable depends on it, so that call belongs after
 * the update.
 */
#include "Scripts/AOT/Boot/HotUpdateResourceUpdater.h"

#include "Engine/Log/Log.h"
#include "Engine/Net/WebRequest.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/HotUpdateServerEndpoint.h"
#include "Scripts/AOT/Boot/Internal/HotUpdateResourceRules.h"
#include "Scripts/AOT/Boot/PackedHashOverride.h"

#include <algorithm>

namespace Velmo::AOT {

namespace {

using Engine::ContentCatalogs;
using Engine::ContentStatus;

// Process lifetime, main thread only.
Internal::LocatorPtr _remoteLocator;
// Kept apart from _previousRequestOverride because the hook found at installation may be empty,
// which must not read as "not installed yet".
bool _requestOverrideInstalled = false;
ContentCatalogs::WebRequestHook _previousRequestOverride;
// The catalog address UpdateFromManifest is loading; the location rewrite leaves it as chosen.
std::string _catalogInLoad;

// Marks the catalog address for the attempts of one update; cleared however the routine ends.
struct CatalogInLoad {
    explicit CatalogInLoad(const std::string& url) { _catalogInLoad = url; }
    ~CatalogInLoad() { _catalogInLoad.clear(); }
    // A copy's destructor would clear the shared address while the original still needs it.
    CatalogInLoad(const CatalogInLoad&) = delete;
    CatalogInLoad& operator=(const CatalogInLoad&) = delete;
};

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && Engine::Text::EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

template <typename T>
std::string FullError(const Engine::ContentHandle<T>& handle) {
    auto error = handle.OperationException();
    return error ? error->FullText() : std::string();
}

template <typename T>
void ReleaseIfValid(Engine::ContentHandle<T>& handle) {
    if (handle.IsValid()) handle.Release();
}

void Report(const HotUpdateResourceUpdater::StatusCallback& onStatus, std::string text) {
    if (onStatus) onStatus(std::move(text));
}

void Report(const HotUpdateResourceUpdater::ProgressCallback& onProgress, float value) {
    if (onProgress) onProgress(value);
}

void Finish(const HotUpdateResourceUpdater::DoneCallback& onDone, bool ok) {
    if (onDone) onDone(ok);
}

// Gives 0.5 s after the first failure and 1 s after the second; the loops do not wait after the
// third, which is the last.
float RetryDelay(int attempt) { return static_cast<float>(attempt) * HotUpdateResourceUpdater::RetryDelaySeconds; }

}  // namespace

namespace Internal {

void ApplyRequestTimeout(Engine::WebRequest* request) {
    // The earlier hook runs first, so a positive time-out it sets is kept and the default fills in
    // only where there is none.
    if (_previousRequestOverride) _previousRequestOverride(request);
    if (request && request->Timeout() <= 0) request->SetTimeout(HotUpdateResourceUpdater::WebRequestTimeoutSeconds);
}

std::string RewriteLocation(const Engine::ResourceLocation* location) {
    // A null location gives an empty id, which cannot equal the non-empty _catalogInLoad, so the
    // dereference below is not reached.
    std::string id = location ? location->InternalId() : std::string();
    // The remote catalog's own address was chosen already (an external one as the manifest gives
    // it); only the locations inside it are re-rooted.
    if (!_catalogInLoad.empty() && id == _catalogInLoad && location->ResourceType() == "ContentCatalog") return id;
    if (ShouldStayOnPackageCatalog(id)) return PackageCatalogId(id);
    return HotUpdateServerEndpoint::RewriteToLobbyCdn(id);
}

bool ShouldStayOnPackageCatalog(std::string_view id) {
    const auto& active = HotUpdateServerEndpoint::ActiveCdnBase();
    if (active && !active->empty()) return false;
    if (id.empty() || !Engine::Text::ContainsIgnoreCase(id, "/cdn/")) return false;
    std::size_t slash = id.rfind('/');
    std::string_view last = slash == std::string_view::npos ? id : id.substr(slash + 1);
    if (!Engine::Text::StartsWithIgnoreCase(last, "catalog")) return false;
    return EndsWithIgnoreCase(last, ".hash") || EndsWithIgnoreCase(last, ".bin") || EndsWithIgnoreCase(last, ".json");
}

std::string PackageCatalogId(std::string_view id) {
    std::string_view file = EndsWithIgnoreCase(id, ".hash")   ? "catalog.hash"
                            : EndsWithIgnoreCase(id, ".json") ? "catalog.json"
                                                              : "catalog.bin";
    return ContentCatalogs::RuntimePath() + "/" + std::string(file);
}

std::string ResourceDirectory(std::string_view url) {
    if (url.empty()) return "";
    std::size_t aa = Engine::Text::IndexOfIgnoreCase(url, "/aa/");
    if (aa != std::string_view::npos && aa > 0) return HotUpdateServerEndpoint::TrimSlash(url.substr(0, aa));
    std::size_t lastSlash = url.rfind('/');
    std::size_t scheme = url.find("://");
    long long last = lastSlash == std::string_view::npos ? -1 : static_cast<long long>(lastSlash);
    long long schemeAt = scheme == std::string_view::npos ? -1 : static_cast<long long>(scheme);
    // A bare origin, or a last segment without a point, is a directory itself.
    if (last <= schemeAt + 2 || url.substr(lastSlash + 1).find('.') == std::string_view::npos)
        return HotUpdateServerEndpoint::TrimSlash(url);
    return HotUpdateServerEndpoint::TrimSlash(url.substr(0, lastSlash));
}

LocatorList RegisteredLocators() {
    return LocatorList{
        [] { return ContentCatalogs::ResourceLocators(); },
        [](LocatorPtr locator) { ContentCatalogs::AddResourceLocator(std::move(locator)); },
        [](const LocatorPtr& locator) { return ContentCatalogs::RemoveResourceLocator(locator); },
    };
}

// Lookups such as TryLocateFirst take the first match in list order, so remote must lead to win
// over package content. The list can only append and remove, so everything is taken out and added
// again behind remote: [A, B] becomes [remote, A, B]. Skipping remote in the second loop prevents
// a duplicate.
void Prioritize(const LocatorPtr& remote, const LocatorList& list) {
    const std::vector<LocatorPtr> snapshot = list.snapshot();
    try {
        for (const auto& locator : snapshot) list.remove(locator);
        list.add(remote);
        for (const auto& locator : snapshot) {
            if (locator != remote) list.add(locator);
        }
    } catch (...) {
        // Undoes a partial reorder. If adding B failed at [remote, A], remote is removed and only
        // the missing B is added, giving [A, B]; checking the current list keeps A from being
        // added twice.
        list.remove(remote);
        const std::vector<LocatorPtr> now = list.snapshot();
        for (const auto& locator : snapshot) {
            if (std::find(now.begin(), now.end(), locator) == now.end()) list.add(locator);
        }
        throw;
    }
}

const LocatorPtr& RemoteLocator() { return _remoteLocator; }

}  // namespace Internal

void HotUpdateResourceUpdater::InstallLobbyRewrite() {
    if (!_requestOverrideInstalled) {
        // Captured once only: a second capture would store ApplyRequestTimeout as its own
        // predecessor and make it call itself without end.
        _previousRequestOverride = ContentCatalogs::WebRequestOverride();
        ContentCatalogs::SetWebRequestOverride(&Internal::ApplyRequestTimeout);
        _requestOverrideInstalled = true;
    }
    ContentCatalogs::SetInternalIdTransform(&Internal::RewriteLocation);
}

Engine::Routine HotUpdateResourceUpdater::UpdateFromManifest(std::optional<VelmoVersionManifest> manifest,
                                                             StatusCallback onStatus, ProgressCallback onProgress,
                                                             DoneCallback onDone) {
    // This happens before the manifest is checked, so even a missing manifest takes the previous
    // release's catalog out of use.
    if (_remoteLocator) {
        ContentCatalogs::RemoveResourceLocator(_remoteLocator);
        _remoteLocator.reset();
    }
    HotUpdateServerEndpoint::SetActiveCdnBase("");
    if (!manifest) {
        Finish(onDone, false);
        co_return;
    }
    InstallLobbyRewrite();

    std::string catalogUrl;
    std::string cdnBase;
    if (manifest->resExternal) {
        catalogUrl = manifest->res.remoteCatalogUrl;
        cdnBase = HotUpdateServerEndpoint::TrimSlash(manifest->resCdnBase);
        // Without a resource base in the manifest, the catalog's own directory serves as the base
        // for the locations inside it.
        if (cdnBase.empty()) cdnBase = Internal::ResourceDirectory(catalogUrl);
    } else {
        // The active CDN base is "" here, so these only move "/cdn/" URLs onto the JSON API base.
        catalogUrl = HotUpdateServerEndpoint::RewriteToLobbyCdn(manifest->res.remoteCatalogUrl);
        cdnBase = Internal::ResourceDirectory(catalogUrl);
        if (cdnBase.empty() && !manifest->codeExternal) cdnBase = HotUpdateServerEndpoint::RewriteToLobbyCdn(manifest->cdnBase);
    }
    // Set before loading because RewriteLocation consults it for requested ids; each failure exit
    // below empties it again.
    HotUpdateServerEndpoint::SetActiveCdnBase(cdnBase);

    if (Engine::Text::IsBlank(catalogUrl)) {
        HotUpdateServerEndpoint::SetActiveCdnBase("");
        Report(onStatus, "资源 catalog 为空，使用包内资源");
        Report(onProgress, 1.0f);
        Finish(onDone, true);
        co_return;
    }

    Report(onStatus, "初始化本地资源");
    bool initOk = false;
    std::optional<std::string> initError;
    // The lambda may write to this frame's locals by reference because co_await keeps the frame
    // suspended until InitializeLocal has finished.
    co_await InitializeLocal([&](bool ok, std::optional<std::string> error) {
        initOk = ok;
        initError = std::move(error);
    });
    if (!initOk) {
        HotUpdateServerEndpoint::SetActiveCdnBase("");
        Engine::Log::Warning("[HotUpdate] 本地 ContentCatalog 初始化失败，跳过远端资源: " + initError.value_or(""));
        Finish(onDone, false);
        co_return;
    }

    Report(onStatus, "加载远端 catalog: " + catalogUrl);
    Engine::ContentHandle<std::shared_ptr<Engine::ResourceLocator>> catalog;
    bool loaded = false;
    // Held in an optional so that reset() ends the exemption right after the attempts, before
    // bundles are downloaded; the destructor still clears the address if the routine is destroyed
    // in mid-load.
    std::optional<CatalogInLoad> inLoad(std::in_place, catalogUrl);
    for (int attempt = 1; attempt <= RemoteRequestAttempts; ++attempt) {
        catalog = ContentCatalogs::LoadCatalog(catalogUrl);
        co_await catalog;
        if (catalog.Status() == ContentStatus::Succeeded && catalog.Result()) {
            loaded = true;
            break;
        }
        // The last failed handle is kept because FullError reads it after the loop.
        if (attempt < RemoteRequestAttempts) {
            ReleaseIfValid(catalog);
            co_await Engine::WaitRealSeconds(RetryDelay(attempt));
        }
    }
    inLoad.reset();
    if (!loaded) {
        HotUpdateServerEndpoint::SetActiveCdnBase("");
        Engine::Log::Warning("[HotUpdate] 远端 catalog 不可用，使用包内资源: " + FullError(catalog));
        ReleaseIfValid(catalog);
        Finish(onDone, false);
        co_return;
    }

    // This shared pointer keeps the locator alive after the catalog handle is released.
    Internal::LocatorPtr remote = catalog.Result();
    try {
        Internal::Prioritize(remote, Internal::RegisteredLocators());
    } catch (const std::exception& e) {
        HotUpdateServerEndpoint::SetActiveCdnBase("");
        Engine::Log::Warning(std::string("[HotUpdate] Failed to install remote catalog locator: ") + e.what());
        catalog.Release();
        Finish(onDone, false);
        co_return;
    }
    catalog.Release();

    bool downloaded = false;
    co_await DownloadLocator(remote, onStatus, onProgress, [&](bool ok) { downloaded = ok; });
    if (!downloaded) {
        // Prioritize has already put this locator first, so leaving it would resolve keys to
        // bundles that did not arrive.
        ContentCatalogs::RemoveResourceLocator(remote);
        HotUpdateServerEndpoint::SetActiveCdnBase("");
        Engine::Log::Warning("[HotUpdate] 远端资源下载失败，已退回包内资源");
        Finish(onDone, false);
        co_return;
    }

    // Stored last: the next update removes whatever is here, and TryLoadPackedHashTable takes a
    // non-null value to mean that remote content is installed.
    _remoteLocator = remote;
    Report(onStatus, "远端资源已就绪");
    Report(onProgress, 1.0f);
    Finish(onDone, true);
}

// Measures before downloading and gives each stage up to three attempts. A null locator, one
// without string keys, or a measured size of zero ends in success because there is nothing to
// fetch.
Engine::Routine HotUpdateResourceUpdater::DownloadLocator(std::shared_ptr<Engine::ResourceLocator> locator,
                                                          StatusCallback onStatus, ProgressCallback onProgress,
                                                          DoneCallback onDone) {
    std::vector<Engine::ContentKey> keys;
    if (locator) {
        for (const auto& key : locator->Keys()) {
            if (std::holds_alternative<std::string>(key)) keys.push_back(key);
        }
    }
    if (keys.empty()) {
        Finish(onDone, true);
        co_return;
    }

    Engine::ContentHandle<std::int64_t> sizeQuery;
    bool sized = false;
    for (int attempt = 1; attempt <= RemoteRequestAttempts; ++attempt) {
        sizeQuery = ContentCatalogs::MeasureDownload(keys);
        co_await sizeQuery;
        if (sizeQuery.Status() == ContentStatus::Succeeded) {
            sized = true;
            break;
        }
        if (attempt < RemoteRequestAttempts) {
            ReleaseIfValid(sizeQuery);
            co_await Engine::WaitRealSeconds(RetryDelay(attempt));
        }
    }
    if (!sized) {
        Report(onStatus, "GetDownloadSize 失败: " + FullError(sizeQuery));
        ReleaseIfValid(sizeQuery);
        Finish(onDone, false);
        co_return;
    }
    const std::int64_t size = sizeQuery.Result();
    sizeQuery.Release();
    if (size <= 0) {
        Report(onStatus, "无需下载资源");
        Finish(onDone, true);
        co_return;
    }

    Report(onStatus, "下载资源 " + std::to_string(size) + " bytes");
    Engine::ContentHandle<std::int64_t> download;
    for (int attempt = 1; attempt <= RemoteRequestAttempts; ++attempt) {
        download = ContentCatalogs::DownloadDependencies(keys);
        // Polled each frame instead of awaited so that progress can be reported. A retry reports
        // its new handle's percentage, so the value may fall back.
        while (!download.IsDone()) {
            Report(onProgress, download.PercentComplete());
            co_await Engine::NextFrame();
        }
        if (download.Status() == ContentStatus::Succeeded || attempt == RemoteRequestAttempts) break;
        ReleaseIfValid(download);
        co_await Engine::WaitRealSeconds(RetryDelay(attempt));
    }
    const bool ok = download.Status() == ContentStatus::Succeeded;
    if (!ok) Report(onStatus, "下载资源失败: " + FullError(download));
    ReleaseIfValid(download);
    Finish(onDone, ok);
}

Engine::Routine HotUpdateResourceUpdater::InitializeLocal(InitDoneCallback onDone) {
    auto handle = ContentCatalogs::InitializeAsync();
    co_await handle;
    if (!handle.IsValid()) {
        if (onDone) onDone(false, std::string("初始化句柄无效"));
        co_return;
    }
    // Status and error text are copied out before Release, after which the handle must not be
    // read.
    const bool ok = handle.Status() == ContentStatus::Succeeded;
    std::optional<std::string> error;
    if (!ok) {
        if (auto exception = handle.OperationException()) error = std::string(exception->Message());
    }
    handle.Release();
    if (onDone) onDone(ok, std::move(error));
}

Engine::Routine HotUpdateResourceUpdater::TryLoadPackedHashTable() {
    // Cleared first so that an earlier catalog's table cannot outlive it. The remote locator is
    // then asked directly, so a package asset at the same address is not mistaken for a remote
    // one.
    PackedHashOverride::Clear();
    if (!_remoteLocator) co_return;
    std::vector<std::shared_ptr<const Engine::ResourceLocation>> locations;
    const Engine::ContentKey key{std::string(PackedHashAddress)};
    if (!_remoteLocator->Locate<Engine::TextAsset>(key, locations) || locations.empty() || !locations.front()) {
        Engine::Log::Info("[HotUpdate] 远端资源包没有类型表，使用包内 NetHashes");
        co_return;
    }
    auto handle = ContentCatalogs::LoadTextAssetAsync(locations.front());
    co_await handle;
    const auto& asset = handle.Result();
    if (handle.IsValid() && handle.Status() == ContentStatus::Succeeded && asset && !asset->Text().empty()) {
        PackedHashOverride::Set(asset->Text());
        Engine::Log::Info("[HotUpdate] 使用远端类型表");
        handle.Release();
        co_return;
    }
    Engine::Log::Warning("[HotUpdate] 远端类型表加载失败，使用包内 NetHashes: " +
                         (handle.IsValid() ? FullError(handle) : std::string()));
    ReleaseIfValid(handle);
}

}  // namespace Velmo::AOT
