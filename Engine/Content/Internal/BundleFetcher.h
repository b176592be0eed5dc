// Fetching the bundles content operations need: planning the unique bundles of some assets,
// the content cache's file names and atomic writes, and BundleFetcher, which runs up to
// ContentCatalogs::MaxConcurrentDownloads requests at once through the system's web-request
// override. Used by ContentCatalogs only; main thread.
#pragma once

#include "Engine/Content/ContentException.h"
#include "Engine/Content/ResourceLocation.h"
#include "Engine/Net/WebRequest.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Engine::Internal {

// A GET of url, bounded to maxResponseBytes in memory (0: none), with the web-request override
// applied and sent; null, with the reason in error, when the hook throws or the platform refuses
// the start.
std::unique_ptr<WebRequest> StartContentRequest(const std::string& url, std::string& error,
                                                std::uint64_t maxResponseBytes = 0);
// The cause of a finished, failed request: its error text, with the HTTP status when one came.
std::shared_ptr<const ContentException> TransferFailure(const WebRequest& request);

// Writes through a temporary file that is synced and renamed, so a reader never sees half a file.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error);
bool ReadWholeFile(const std::string& path, std::string& bytes);

struct BundleJob {
    std::shared_ptr<const ResourceLocation> location;
    std::string resolvedId;  // the id after the transform, fixed when the job was planned
    std::string cacheFile;
    bool remote = false;
};

// The cache file of a bundle: CachePath()/<SHA-256 of its name and its hash, or of its name and
// resolved id when it has no hash>. Names from a catalog never become path parts.
std::string CacheFileFor(const ResourceLocation& bundle, const std::string& resolvedId);
// The unique bundles (by resolved id) the assets depend on, in order of first use.
std::vector<BundleJob> PlanBundles(const std::vector<std::shared_ptr<const ResourceLocation>>& assets);
bool IsCached(const BundleJob& job);

class BundleFetcher {
public:
    // keepBytes: read every bundle (cache, package file or download) and keep its bytes, for loads.
    // Otherwise only remote bundles missing from the cache are fetched, for downloads.
    BundleFetcher(std::vector<BundleJob> jobs, bool keepBytes);
    ~BundleFetcher();
    BundleFetcher(const BundleFetcher&) = delete;
    BundleFetcher& operator=(const BundleFetcher&) = delete;

    // Moves the work on; true once every bundle is in or one has failed.
    bool Poll();
    // Null unless a bundle failed.
    const std::shared_ptr<const ContentException>& Error() const { return _error; }
    // Bytes downloaded by finished downloads.
    std::int64_t DownloadedBytes() const { return _downloadedBytes; }
    // Bytes received against the catalog sizes of the downloads; by count when no size is known.
    float Progress() const;
    const std::vector<BundleJob>& Jobs() const { return _jobs; }
    // The bytes of job i once done (keepBytes only).
    const std::string& BytesOf(std::size_t i) const { return _bytes[i]; }
    // Aborts every request in flight.
    void Abort();

private:
    enum class JobState { Waiting, InFlight, Done };
    void Finish(std::size_t i, std::unique_ptr<WebRequest> request);

    std::vector<BundleJob> _jobs;
    std::vector<JobState> _states;
    std::vector<std::unique_ptr<WebRequest>> _requests;
    std::vector<std::string> _bytes;
    std::vector<bool> _isDownload;
    bool _keepBytes;
    int _inFlight = 0;
    std::int64_t _downloadedBytes = 0;
    std::shared_ptr<const ContentException> _error;
};

}  // namespace Engine::Internal
