/*
 * Turns the dependencies of assets into a list of unique bundle jobs and brings those bundles in
 * through web requests, the content cache, or both. PlanBundles fixes the resolved id and cache
 * file of each job, and BundleFetcher then settles what is already in the cache when it is built.
 * After that each Poll first collects finished requests through Finish, then starts waiting jobs
 * in the free slots. The vectors of the fetcher run parallel to _jobs and share its index. The
 * first error ends the whole batch: it aborts the other requests, and later polls return at once.
 */
#include "Engine/Content/Internal/BundleFetcher.h"

#include "Engine/Content/ContentCatalogs.h"
#include "Engine/Content/Internal/CatalogReader.h"
#include "Engine/Util/Crypto.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Engine::Internal {

std::unique_ptr<WebRequest> StartContentRequest(const std::string& url, std::string& error,
                                                std::uint64_t maxResponseBytes) {
    std::unique_ptr<WebRequest> request = WebRequest::Get(url);
    request->SetMaxResponseBytes(maxResponseBytes);
    try {
        // The hook runs after the size limit is set and before Send, so it works on a request that
        // has not started yet.
        if (const auto& hook = ContentCatalogs::WebRequestOverride()) hook(request.get());
        request->Send();
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    return request;
}

std::shared_ptr<const ContentException> TransferFailure(const WebRequest& request) {
    std::string text = request.Error().empty() ? "Request failed" : request.Error();
    // The status is added only when the text does not hold it already: "Timeout" with code 504
    // becomes "Timeout (HTTP 504)", while "HTTP 404" with code 404 stays as it is. A code of 0
    // adds nothing.
    if (request.ResponseCode() > 0 && text.find(std::to_string(request.ResponseCode())) == std::string::npos)
        text += " (HTTP " + std::to_string(request.ResponseCode()) + ")";
    return std::make_shared<const ContentException>(text + ": " + request.Url(), nullptr, "RemoteProviderException");
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    std::filesystem::path target(path);
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "cannot create " + target.parent_path().string() + ": " + ec.message();
        return false;
    }
    // The process id and the counter keep two writers of the same path off each other's temporary
    // file. It sits in the target's folder because rename cannot move a file across file systems.
    std::string temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from the count written so far; an
    // interrupted call is simply repeated.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + temp + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps a crash from leaving the final name on a file whose data
    // never reached the disk. The rename below is tried only when sync and close both succeeded.
    bool synced = ::fsync(fd) == 0;
    bool closed = ::close(fd) == 0;
    if (!synced || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot store " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Leaves bytes untouched on failure. An empty file is a success with no bytes, since only the
// state of the input stream is tested after the copy.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return false;
    bytes = std::move(buffer).str();
    return true;
}

std::string CacheFileFor(const ResourceLocation& bundle, const std::string& resolvedId) {
    const std::string& version = bundle.BundleHash().empty() ? resolvedId : bundle.BundleHash();
    // The line break keeps name and version apart, so "ab" with "c" and "a" with "bc" hash
    // different texts.
    return ContentCatalogs::CachePath() + "/" + Crypto::Sha256Hex(bundle.PrimaryKey() + "\n" + version) + ".bundle";
}

std::vector<BundleJob> PlanBundles(const std::vector<std::shared_ptr<const ResourceLocation>>& assets) {
    std::vector<BundleJob> jobs;
    for (const auto& asset : assets) {
        if (!asset) continue;
        for (const auto& bundle : asset->Dependencies()) {
            if (!bundle) continue;
            std::string resolved = ContentCatalogs::ResolveInternalId(*bundle);
            // Compares resolved ids rather than location objects, so two catalogs that lead to the
            // same id share one job.
            bool known = std::any_of(jobs.begin(), jobs.end(), [&](const BundleJob& j) { return j.resolvedId == resolved; });
            if (known) continue;
            BundleJob job;
            job.location = bundle;
            job.cacheFile = CacheFileFor(*bundle, resolved);
            job.remote = IsRemoteId(resolved);
            // Moved last, because the cache file and the remote flag are worked out from resolved.
            job.resolvedId = std::move(resolved);
            jobs.push_back(std::move(job));
        }
    }
    return jobs;
}

bool IsCached(const BundleJob& job) {
    std::error_code ec;
    // The error_code overload makes a failed lookup count as not cached instead of throwing. Only
    // existence is tested, not the content.
    return std::filesystem::is_regular_file(job.cacheFile, ec);
}

BundleFetcher::BundleFetcher(std::vector<BundleJob> jobs, bool keepBytes)
    : _jobs(std::move(jobs)), _keepBytes(keepBytes) {
    _states.assign(_jobs.size(), JobState::Waiting);
    _requests.resize(_jobs.size());
    _bytes.resize(_jobs.size());
    _isDownload.assign(_jobs.size(), false);
    for (std::size_t i = 0; i < _jobs.size(); ++i) {
        const BundleJob& job = _jobs[i];
        bool cached = job.remote && IsCached(job);
        if (!_keepBytes) {
            // A download only fills the cache; package bundles are read where they are.
            _isDownload[i] = job.remote && !cached;
            if (!_isDownload[i]) _states[i] = JobState::Done;
            continue;
        }
        // A cached copy that no longer matches its hash is fetched again rather than trusted.
        if (cached && ReadWholeFile(job.cacheFile, _bytes[i]) &&
            (job.location->BundleHash().empty() || Crypto::Sha256Hex(_bytes[i]) == job.location->BundleHash())) {
            _states[i] = JobState::Done;
            continue;
        }
        // The failed check above may have left the bytes of a stale copy here. The job stays
        // Waiting; a package bundle is then requested too, but not marked as a download, so Finish
        // does not cache it.
        _bytes[i].clear();
        _isDownload[i] = job.remote;
    }
}

BundleFetcher::~BundleFetcher() { Abort(); }

// Leaves _states alone, so a job can still read InFlight with a null request. After a failure Poll
// returns on _error before it reaches such a job, and Progress tests the pointer.
void BundleFetcher::Abort() {
    for (auto& request : _requests) request.reset();
    _inFlight = 0;
}

void BundleFetcher::Finish(std::size_t i, std::unique_ptr<WebRequest> request) {
    const BundleJob& job = _jobs[i];
    // State and slot count are settled before any of the returns below, so they hold for failures
    // as well.
    _states[i] = JobState::Done;
    --_inFlight;
    if (request->Result() != WebRequestResult::Success) {
        _error = std::make_shared<const ContentException>(
            "Unable to load bundle '" + job.location->PrimaryKey() + "' from " + job.resolvedId, TransferFailure(*request));
        return;
    }
    std::string bytes = request->ResponseBytes();
    request.reset();
    if (!_isDownload[i]) {
        _bytes[i] = std::move(bytes);
        return;
    }
    const std::string& expected = job.location->BundleHash();
    // Checked before the write, so a download that does not match never enters the cache. This is
    // a text comparison and relies on ReadCatalog having lower-cased the expected hash.
    if (!expected.empty() && Crypto::Sha256Hex(bytes) != expected) {
        _error = std::make_shared<const ContentException>("Bundle '" + job.location->PrimaryKey() + "' from " +
                                                          job.resolvedId + " does not match its hash");
        return;
    }
    std::string writeError;
    if (!WriteFileAtomically(job.cacheFile, bytes, writeError)) {
        _error = std::make_shared<const ContentException>(
            "Unable to cache bundle '" + job.location->PrimaryKey() + "'",
            std::make_shared<const ContentException>(writeError, nullptr, "IOException"));
        return;
    }
    // Counted before the move below empties bytes.
    _downloadedBytes += static_cast<std::int64_t>(bytes.size());
    if (_keepBytes) _bytes[i] = std::move(bytes);
}

bool BundleFetcher::Poll() {
    if (_error) return true;
    for (std::size_t i = 0; i < _jobs.size(); ++i) {
        if (_states[i] != JobState::InFlight || !_requests[i]->IsDone()) continue;
        Finish(i, std::move(_requests[i]));
        if (_error) {
            Abort();
            return true;
        }
    }
    // Slots freed by the loop above are filled again in the same poll, in job order.
    for (std::size_t i = 0; i < _jobs.size() && _inFlight < ContentCatalogs::MaxConcurrentDownloads; ++i) {
        if (_states[i] != JobState::Waiting) continue;
        std::string startError;
        _requests[i] = StartContentRequest(_jobs[i].resolvedId, startError);
        if (!_requests[i]) {
            _error = std::make_shared<const ContentException>(
                "Unable to load bundle '" + _jobs[i].location->PrimaryKey() + "' from " + _jobs[i].resolvedId,
                std::make_shared<const ContentException>(startError, nullptr, "RemoteProviderException"));
            Abort();
            return true;
        }
        _states[i] = JobState::InFlight;
        ++_inFlight;
    }
    // With no jobs, or with all of them settled by the constructor, the first poll already returns
    // true.
    return std::all_of(_states.begin(), _states.end(), [](JobState s) { return s == JobState::Done; });
}

float BundleFetcher::Progress() const {
    std::int64_t total = 0;
    std::int64_t received = 0;
    std::size_t downloads = 0;
    std::size_t finished = 0;
    for (std::size_t i = 0; i < _jobs.size(); ++i) {
        // When bytes are kept, every job counts, including cached and package bundles; otherwise
        // only real downloads do.
        if (!_isDownload[i] && _keepBytes == false) continue;
        ++downloads;
        std::int64_t size = std::max<std::int64_t>(_jobs[i].location->BundleSize(), 0);
        total += size;
        if (_states[i] == JobState::Done) {
            ++finished;
            received += size;
        } else if (_states[i] == JobState::InFlight && _requests[i]) {
            // Capped at the catalog size, so 120 bytes received of a listed 100 count as 100 and
            // the fraction cannot pass 1.
            received += std::min<std::int64_t>(static_cast<std::int64_t>(_requests[i]->DownloadedBytes()), size);
        }
    }
    if (downloads == 0) return 1.0f;
    // With sizes 300 and 100, the first done and 50 bytes of the second received, this gives 350 /
    // 400 = 0.875. Bundles of unknown size add nothing to either sum.
    if (total > 0) return static_cast<float>(static_cast<double>(received) / static_cast<double>(total));
    return static_cast<float>(finished) / static_cast<float>(downloads);
}

}  // namespace Engine::Internal
