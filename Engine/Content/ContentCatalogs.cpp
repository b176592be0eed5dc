/*
 * Runs content loading as polled operations: an asynchronous call builds one, takes its first step
 * at once and returns a handle, and later steps run when that handle is asked for its state.
 * Catalog loads turn an id into a locator appended to one process-wide list. Measuring and
 * downloading look their keys up in that list, so the locators must be registered first, while
 * text assets and scenes start from a location. Ids go through ResolveInternalId, where a
 * transform can change them.
 */
#include "Engine/Content/ContentCatalogs.h"

#include "Engine/Content/Internal/BundleFetcher.h"
#include "Engine/Content/Internal/CatalogReader.h"
#include "Engine/Core/Application.h"
#include "Engine/Net/WebRequest.h"
#include "Engine/Util/Json.h"
#include "Engine/Util/Text.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace Engine {

namespace {

using LocatorPtr = std::shared_ptr<ResourceLocator>;
using LocationPtr = std::shared_ptr<const ResourceLocation>;

std::string KeyText(const ContentKey& key) {
    if (const auto* text = std::get_if<std::string>(&key)) return *text;
    return std::to_string(std::get<std::int64_t>(key));
}

// Reads one catalog and registers its locator last.
class CatalogLoadOperation final : public ContentOperationOf<LocatorPtr> {
public:
    // The id is wrapped in a location because the transform is asked about locations, so catalog
    // ids can be rewritten like asset ids.
    explicit CatalogLoadOperation(std::string catalogId) : _location(std::move(catalogId), "", "ContentCatalog") {}

protected:
    void Advance() override {
        if (!_request) {
            _resolved = ContentCatalogs::ResolveInternalId(_location);
            std::string error;
            _request = Internal::StartContentRequest(_resolved, error, ContentCatalogs::MaxInMemoryBytes);
            if (!_request) {
                Fail("Unable to load content catalog from " + _resolved,
                     std::make_shared<const ContentException>(error, nullptr, "RemoteProviderException"));
                return;
            }
        }
        if (!_request->IsDone()) return;
        // Taking the request out of the member frees it when this step returns. Every path below
        // settles the operation or throws, which Step turns into a failure, so the empty member
        // never starts a second request.
        std::unique_ptr<WebRequest> request = std::move(_request);
        if (request->Result() != WebRequestResult::Success) {
            Fail("Unable to load content catalog from " + _resolved, Internal::TransferFailure(*request));
            return;
        }
        std::string error;
        LocatorPtr locator = Internal::ReadCatalog(request->ResponseText(), _resolved, error);
        if (!locator) {
            Fail("Unable to load content catalog from " + _resolved,
                 std::make_shared<const ContentException>(error, nullptr, "InvalidDataException"));
            return;
        }
        // Registered before success is reported, so whoever sees the load succeed already finds
        // the locator in lookups. The pointer is copied here because the next line moves it away.
        ContentCatalogs::AddResourceLocator(locator);
        Succeed(std::move(locator));
    }
    float Progress() const override { return _request ? _request->DownloadProgress() : 0.0f; }
    void Abandon() override { _request.reset(); }

private:
    ResourceLocation _location;
    std::string _resolved;
    std::unique_ptr<WebRequest> _request;
};

struct ContentState {
    std::vector<LocatorPtr> locators;
    ContentCatalogs::WebRequestHook webRequestOverride;
    ContentCatalogs::IdTransform transform;
    // Its presence makes InitializeAsync settle at once. Removing or clearing locators leaves it
    // set, so a later InitializeAsync returns this locator without registering it again.
    LocatorPtr packageLocator;
    // The package catalog load in flight, shared by every initialisation handle until it ends.
    std::shared_ptr<CatalogLoadOperation> initLoad;
};

// Built on first use, so callers do not depend on the order of static initialisation.
ContentState& State() {
    static ContentState state;
    return state;
}

// Succeeds or fails at its first step with what it was built with.
template <typename T>
class SettledOperation final : public ContentOperationOf<T> {
public:
    explicit SettledOperation(T result) : _result(std::move(result)) {}
    explicit SettledOperation(std::shared_ptr<const ContentException> error) : _error(std::move(error)) {}

protected:
    void Advance() override {
        // A non-null error selects failure, so the error constructor must be given one; with null,
        // the default _result would be reported as a success.
        if (_error) this->Fail(_error);
        else this->Succeed(std::move(_result));
    }

private:
    T _result{};
    std::shared_ptr<const ContentException> _error;
};

// One caller's view of the shared package load. It has no Abandon of its own, so releasing one
// handle leaves the load untouched for the others.
class InitializeOperation final : public ContentOperationOf<LocatorPtr> {
public:
    explicit InitializeOperation(std::shared_ptr<CatalogLoadOperation> load) : _load(std::move(load)) {}

protected:
    void Advance() override {
        ContentState& s = State();
        // Polling the load here is what moves it forward; with several initialise handles,
        // whichever is polled advances it for the others too.
        if (!_load->IsDone()) return;
        // Emptied on success and failure alike, so a failed load is not handed to the next
        // InitializeAsync. The comparison keeps a handle of an older load from clearing a newer
        // one in the slot.
        if (s.initLoad == _load) s.initLoad.reset();
        if (_load->Status() == ContentStatus::Succeeded) {
            s.packageLocator = _load->Result();
            Succeed(_load->Result());
        } else {
            const auto& cause = _load->OperationException();
            Fail(std::string("Content catalogs could not be initialised") + (cause ? ": " + std::string(cause->Message()) : ""),
                 cause);
        }
    }
    // The load's own progress is not passed on: PercentComplete stays 0 while it runs and becomes
    // 1 when it ends.
    float Progress() const override { return 0.0f; }

private:
    std::shared_ptr<CatalogLoadOperation> _load;
};

// The asset locations of every key in every registered locator; fails for a key none holds.
bool GatherAssets(const std::vector<ContentKey>& keys, std::vector<LocationPtr>& assets, std::string& missing) {
    const auto locators = ContentCatalogs::ResourceLocators();
    std::vector<LocationPtr> found;
    for (const ContentKey& key : keys) {
        bool any = false;
        for (const auto& locator : locators) {
            if (!locator || !locator->Locate(key, "", found)) continue;
            any = true;
            // Every locator holding the key contributes, not just the first, and repeats stay: two
            // keys for the same asset list it twice.
            assets.insert(assets.end(), found.begin(), found.end());
        }
        if (!any) {
            missing = KeyText(key);
            return false;
        }
    }
    return true;
}

class DownloadSizeOperation final : public ContentOperationOf<std::int64_t> {
public:
    explicit DownloadSizeOperation(std::vector<ContentKey> keys) : _keys(std::move(keys)) {}

protected:
    void Advance() override {
        std::vector<LocationPtr> assets;
        std::string missing;
        if (!GatherAssets(_keys, assets, missing)) {
            Fail("No content location for key '" + missing + "'");
            return;
        }
        std::int64_t size = 0;
        for (const Internal::BundleJob& job : Internal::PlanBundles(assets)) {
            // Local and cached bundles add nothing, and a negative size counts as 0. Uncached
            // remote bundles of 2048 and -1 with a cached one of 500 give 2048.
            if (job.remote && !Internal::IsCached(job)) size += std::max<std::int64_t>(job.location->BundleSize(), 0);
        }
        Succeed(size);
    }

private:
    std::vector<ContentKey> _keys;
};

class DownloadOperation final : public ContentOperationOf<std::int64_t> {
public:
    explicit DownloadOperation(std::vector<ContentKey> keys) : _keys(std::move(keys)) {}

protected:
    void Advance() override {
        // Keys are looked up once, when the fetcher is built; locators registered while the
        // download runs are not consulted.
        if (!_fetcher) {
            std::vector<LocationPtr> assets;
            std::string missing;
            if (!GatherAssets(_keys, assets, missing)) {
                Fail("No content location for key '" + missing + "'");
                return;
            }
            _fetcher = std::make_unique<Internal::BundleFetcher>(Internal::PlanBundles(assets), false);
        }
        if (!_fetcher->Poll()) return;
        if (_fetcher->Error()) Fail(_fetcher->Error());
        else Succeed(_fetcher->DownloadedBytes());
    }
    float Progress() const override { return _fetcher ? _fetcher->Progress() : 0.0f; }
    void Abandon() override {
        if (_fetcher) _fetcher->Abort();
    }

private:
    std::vector<ContentKey> _keys;
    std::unique_ptr<Internal::BundleFetcher> _fetcher;
};

// Loads text by one of two routes: a location without dependencies has its resolved id opened
// directly, while any other is looked up as a member of its bundles. An operation therefore uses
// either _request or _fetcher.
class TextAssetOperation final : public ContentOperationOf<std::shared_ptr<const TextAsset>> {
public:
    explicit TextAssetOperation(LocationPtr location) : _location(std::move(location)) {}

protected:
    void Advance() override {
        if (!_location) {
            Fail("Cannot load a text asset from a null location");
            return;
        }
        if (_location->Dependencies().empty()) {
            AdvanceOwnFile();
            return;
        }
        if (!_fetcher) {
            _resolved = ContentCatalogs::ResolveInternalId(*_location);
            // The bytes are read back through BytesOf below, and this operation alone passes true;
            // downloads and scenes pass false and never read them.
            _fetcher = std::make_unique<Internal::BundleFetcher>(Internal::PlanBundles({_location}), true);
        }
        if (!_fetcher->Poll()) return;
        if (_fetcher->Error()) {
            Fail("Unable to load text asset '" + _resolved + "'", _fetcher->Error());
            return;
        }
        // Bundles are searched in job order and the first with a text under the resolved id wins.
        // One that does not parse or lacks an assets object is passed over, so the failure after
        // the loop covers those too.
        for (std::size_t i = 0; i < _fetcher->Jobs().size(); ++i) {
            nlohmann::json bundle;
            if (!Json::TryParse(_fetcher->BytesOf(i), bundle, nullptr, 16) || !bundle.is_object()) continue;
            const nlohmann::json* assets = Json::FindMember(bundle, "assets");
            if (!assets || !assets->is_object()) continue;
            auto at = assets->find(_resolved);
            if (at != assets->end() && at->is_string()) {
                Succeed(std::make_shared<const TextAsset>(_location->PrimaryKey(), at->get<std::string>()));
                return;
            }
        }
        Fail("Text asset '" + _resolved + "' is not in its bundles");
    }
    float Progress() const override {
        if (_fetcher) return _fetcher->Progress();
        return _request ? _request->DownloadProgress() : 0.0f;
    }
    void Abandon() override {
        _fetcher.reset();
        _request.reset();
    }

private:
    void AdvanceOwnFile() {
        if (!_request) {
            _resolved = ContentCatalogs::ResolveInternalId(*_location);
            std::string error;
            _request = Internal::StartContentRequest(_resolved, error, ContentCatalogs::MaxInMemoryBytes);
            if (!_request) {
                Fail("Unable to load text asset from " + _resolved,
                     std::make_shared<const ContentException>(error, nullptr, "RemoteProviderException"));
                return;
            }
        }
        if (!_request->IsDone()) return;
        std::unique_ptr<WebRequest> request = std::move(_request);
        if (request->Result() != WebRequestResult::Success) {
            Fail("Unable to load text asset from " + _resolved, Internal::TransferFailure(*request));
            return;
        }
        Succeed(std::make_shared<const TextAsset>(_location->PrimaryKey(), request->ResponseText()));
    }

    LocationPtr _location;
    std::string _resolved;
    std::unique_ptr<Internal::BundleFetcher> _fetcher;
    std::unique_ptr<WebRequest> _request;
};

// Works in two phases told apart by _scene: while it is null the bundles are polled, and once it
// is set only the scene load is watched.
class SceneOperation final : public ContentOperationOf<LoadedScene> {
public:
    SceneOperation(LocationPtr location, SceneLoadMode mode, bool activateOnLoad)
        : _location(std::move(location)), _mode(mode), _activateOnLoad(activateOnLoad) {}

protected:
    void Advance() override {
        if (!_location) {
            Fail("Cannot load a scene from a null location");
            return;
        }
        if (!_fetcher) _fetcher = std::make_unique<Internal::BundleFetcher>(Internal::PlanBundles({_location}), false);
        if (!_scene) {
            if (!_fetcher->Poll()) return;
            std::string name = ContentCatalogs::ResolveInternalId(*_location);
            if (_fetcher->Error()) {
                Fail("Unable to load scene '" + name + "'", _fetcher->Error());
                return;
            }
            if (!SceneManager::HasSceneBuilder(name)) {
                Fail("Unable to load scene '" + name + "': no scene has that name");
                return;
            }
            _scene = SceneManager::LoadBuilderSceneAsync(name, _mode);
            if (!_scene) {
                Fail("Unable to load scene '" + name + "'");
                return;
            }
            // Set before the frame's load pass sees it, so a held load never activates.
            _scene->SetActivationAllowed(_activateOnLoad);
        }
        // With activation allowed, success waits for the whole load. When it is held back, 0.9 is
        // enough, since activation waits for the LoadedScene that success hands out.
        bool loaded = _activateOnLoad ? _scene->IsDone() : (_scene->IsDone() || _scene->Progress() >= 0.9f);
        if (loaded) Succeed(LoadedScene(_scene));
    }
    // Bundles fill the first half and the scene the second, with 0.9 scaled to full: bundles at
    // 0.5 give 0.25, a scene at 0.45 gives 0.75, and 0.9 or more gives 1.
    float Progress() const override {
        if (!_scene) return _fetcher ? 0.5f * _fetcher->Progress() : 0.0f;
        return 0.5f + 0.5f * std::min(1.0f, _scene->Progress() / 0.9f);
    }
    // Stops the bundle fetch only; a scene load already requested is not cancelled here.
    void Abandon() override {
        if (_fetcher) _fetcher->Abort();
    }

private:
    LocationPtr _location;
    SceneLoadMode _mode;
    bool _activateOnLoad;
    std::unique_ptr<Internal::BundleFetcher> _fetcher;
    SceneLoad* _scene = nullptr;
};

// Puts an operation of type Op behind a handle of T. As the first step runs inside the call, a
// transform may run before the caller has its handle.
template <typename T, typename Op, typename... Args>
ContentHandle<T> Start(Args&&... args) {
    auto operation = std::make_shared<Op>(std::forward<Args>(args)...);
    // The first step runs at once, so what is settled already is done before the call returns.
    operation->IsDone();
    return ContentHandle<T>(std::move(operation));
}

}  // namespace

std::string ContentCatalogs::RuntimePath() {
    return Application::PackagedDataFolder() + "/" + std::string(RuntimeFolderName);
}

std::string ContentCatalogs::CachePath() {
    return Application::PersistentDataFolder() + "/" + std::string(CacheFolderName);
}

// A loaded package catalog settles at once and a load in flight is joined; otherwise a new load
// begins, from the id in the settings file or the default path.
ContentHandle<std::shared_ptr<ResourceLocator>> ContentCatalogs::InitializeAsync() {
    ContentState& s = State();
    if (s.packageLocator) return Start<LocatorPtr, SettledOperation<LocatorPtr>>(s.packageLocator);
    if (!s.initLoad) {
        std::string catalogId = RuntimePath() + "/" + std::string(CatalogFileName);
        std::string settingsPath = RuntimePath() + "/" + std::string(SettingsFileName);
        std::error_code ec;
        // The error_code form does not throw, and a path that cannot be examined counts as absent,
        // so the default id stays. A file that does exist must be valid: there is no falling back
        // from a bad one.
        if (std::filesystem::exists(settingsPath, ec)) {
            std::string text;
            nlohmann::json settings;
            // Points into settings, so the text is copied to catalogId before this block ends.
            const std::string* id = nullptr;
            if (Internal::ReadWholeFile(settingsPath, text) && Json::TryParse(text, settings, nullptr, 8))
                id = Json::FindString(settings, "catalogId");
            // A failed read, bad JSON and a missing or blank id all end here. initLoad stays
            // empty, so the next call reads the settings again.
            if (!id || Text::IsBlank(*id)) {
                auto error = std::make_shared<const ContentException>(
                    "Content catalogs could not be initialised",
                    std::make_shared<const ContentException>("Invalid content settings: " + settingsPath, nullptr,
                                                             "InvalidDataException"));
                return Start<LocatorPtr, SettledOperation<LocatorPtr>>(std::move(error));
            }
            catalogId = *id;
        }
        // Stored before any step runs: a transform that calls InitializeAsync during the first
        // step then joins this load rather than starting another.
        s.initLoad = std::make_shared<CatalogLoadOperation>(catalogId);
    }
    return Start<LocatorPtr, InitializeOperation>(s.initLoad);
}

ContentHandle<std::shared_ptr<ResourceLocator>> ContentCatalogs::LoadCatalog(std::string catalogUrl) {
    return Start<LocatorPtr, CatalogLoadOperation>(std::move(catalogUrl));
}

std::vector<std::shared_ptr<ResourceLocator>> ContentCatalogs::ResourceLocators() { return State().locators; }

void ContentCatalogs::AddResourceLocator(std::shared_ptr<ResourceLocator> locator) {
    if (!locator) throw ArgumentNullException("locator");
    auto& list = State().locators;
    // Compared by pointer, so two distinct locators with the same id can both be registered.
    if (std::find(list.begin(), list.end(), locator) != list.end())
        throw InvalidOperationException("The resource locator '" + locator->LocatorId() + "' is registered already.");
    list.push_back(std::move(locator));
}

bool ContentCatalogs::RemoveResourceLocator(const std::shared_ptr<ResourceLocator>& locator) {
    auto& list = State().locators;
    auto at = std::find(list.begin(), list.end(), locator);
    if (at == list.end()) return false;
    list.erase(at);
    return true;
}

void ContentCatalogs::ClearResourceLocators() { State().locators.clear(); }

ContentHandle<std::int64_t> ContentCatalogs::MeasureDownload(std::vector<ContentKey> keys) {
    return Start<std::int64_t, DownloadSizeOperation>(std::move(keys));
}

ContentHandle<std::int64_t> ContentCatalogs::DownloadDependencies(std::vector<ContentKey> keys) {
    return Start<std::int64_t, DownloadOperation>(std::move(keys));
}

ContentHandle<std::shared_ptr<const TextAsset>> ContentCatalogs::LoadTextAssetAsync(
    std::shared_ptr<const ResourceLocation> location) {
    return Start<std::shared_ptr<const TextAsset>, TextAssetOperation>(std::move(location));
}

ContentHandle<LoadedScene> ContentCatalogs::LoadScene(std::shared_ptr<const ResourceLocation> location,
                                                             SceneLoadMode mode, bool activateOnLoad, int priority) {
    (void)priority;
    return Start<LoadedScene, SceneOperation>(std::move(location), mode, activateOnLoad);
}

// Refers to the stored hook itself, so it follows later changes; empty when none is set.
const ContentCatalogs::WebRequestHook& ContentCatalogs::WebRequestOverride() { return State().webRequestOverride; }

void ContentCatalogs::SetWebRequestOverride(WebRequestHook hook) { State().webRequestOverride = std::move(hook); }

const ContentCatalogs::IdTransform& ContentCatalogs::InternalIdTransform() { return State().transform; }

void ContentCatalogs::SetInternalIdTransform(IdTransform transform) { State().transform = std::move(transform); }

// Asked afresh on each call, as nothing is cached; operations that need a stable answer keep it in
// _resolved.
std::string ContentCatalogs::ResolveInternalId(const ResourceLocation& location) {
    // Copied, so a transform that replaces itself while it runs stays alive until it returns.
    IdTransform transform = State().transform;
    return transform ? transform(&location) : location.InternalId();
}

// Operations still running are not stopped; those waiting on the package load keep it alive
// through their own pointer.
void ContentCatalogs::ResetForTests() {
    ContentState& s = State();
    s.locators.clear();
    s.webRequestOverride = nullptr;
    s.transform = nullptr;
    s.packageLocator.reset();
    s.initLoad.reset();
}

}  // namespace Engine
