/*
 * Brings the hot-update module into the running process from one of three sources: a fresh
 * download, the release cache in the persistent data folder, or the baseline shipped in the
 * package. Three routines, one per source, collect and check the bytes, tell the caller how they
 * went through callbacks, and meet in LoadAssembliesOnce, which spends the process's single load
 * attempt. Both release routines go through LoadReleaseOnce, which also keeps ReleaseHealth
 * informed. Checks belong before that attempt, because a failure there still leaves another source
 * to try. InvokeEntry finds its type by reflection, so it has to run after a load.
 */
#include "Scripts/AOT/Boot/HotUpdateCodeLoader.h"

#include "Engine/Code/CodeRuntime.h"
#include "Engine/Code/Reflection.h"
#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "Engine/Net/WebRequest.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/BootUpdater.h"
#include "Scripts/AOT/Boot/HotUpdateServerEndpoint.h"
#include "Scripts/AOT/Boot/Internal/BootUpdaterRules.h"
#include "Scripts/AOT/Boot/Internal/HotUpdateCodeLoaderRules.h"
#include "Scripts/AOT/Boot/Internal/PackagedFile.h"
#include "Scripts/AOT/Boot/LanApiSettings.h"
#include "Scripts/AOT/Boot/PlatformHttp.h"
#include "Scripts/AOT/Boot/ReleaseFiles.h"
#include "Scripts/AOT/Boot/ReleaseHealth.h"
#include "Scripts/AOT/Boot/ReleaseVerification.h"
#include "Scripts/AOT/Version/LocalVersionStore.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Velmo::AOT {

// Set just before the first load and not reset here. Once it is true while _assemblyLoaded is
// still false, each further load is refused until the process restarts.
bool HotUpdateCodeLoader::_assemblyLoadAttempted = false;
// Set only after the runtime has accepted the module. From then on the three loading routines
// finish with true at once, whichever release or platform they are asked for.
bool HotUpdateCodeLoader::_assemblyLoaded = false;

namespace {

namespace fs = std::filesystem;

// generic_string yields forward slashes on Windows too, so path texts built here have one form.
std::string PathText(const fs::path& path) { return path.generic_string(); }

// Paths are UTF-8 text on every platform this shell runs on.
fs::path Utf8Path(std::string_view text) { return fs::path(std::string(text)); }

void Report(const HotUpdateCodeLoader::StatusCallback& onStatus, std::string text) {
    if (onStatus) onStatus(std::move(text));
}

void Progress(const HotUpdateCodeLoader::ProgressCallback& onProgress, float value) {
    if (onProgress) onProgress(value);
}

// Each loading routine must call this once on its way out, directly before co_return; a path
// without it would leave the caller waiting for a result.
void Finish(const HotUpdateCodeLoader::DoneCallback& onDone, bool ok) {
    if (onDone) onDone(ok);
}

// A platform that loads no code at run time (the web player) neither downloads nor verifies nor
// reads code it could never load: the routine fails at once and the boot takes its road for code
// that cannot be loaded.
bool RefusedWithoutCodeLoading(const HotUpdateCodeLoader::StatusCallback& onStatus,
                               const HotUpdateCodeLoader::DoneCallback& onDone) {
    // True means refused and already finished with false: the caller must co_return without
    // calling Finish again, or the done callback would run twice.
    if (Engine::CodeRuntime::CanLoadModules()) return false;
    Report(onStatus, "此平台不能在运行时加载代码，跳过热更 DLL");
    Finish(onDone, false);
    return true;
}

// Creates the folder and its parents; a status line carries the system's reason on failure.
bool EnsureFolder(const fs::path& folder, const HotUpdateCodeLoader::StatusCallback& onStatus) {
    std::error_code ec;
    // Judged by the error code and not by the return value, since create_directories also returns
    // false when the folder already exists, which counts as success here.
    fs::create_directories(folder, ec);
    if (!ec) return true;
    Report(onStatus, "创建缓存目录失败: " + ec.message());
    return false;
}

// The platform and the metadata names come from the manifest and become path segments. With
// std::filesystem an absolute right operand replaces the left one, so joining such a name to the
// cache folder would lead out of it. Hence the test comes before any path is built from them. An
// empty name list passes.
bool AllPlainComponents(const VelmoVersionInfo& version, const std::vector<std::string>& names) {
    if (!Internal::IsPlainPathComponent(version.Platform)) return false;
    return std::all_of(names.begin(), names.end(),
                       [](const std::string& name) { return Internal::IsPlainPathComponent(name); });
}

std::uint64_t MaxDownloadBytes(const std::optional<HotUpdateRuntimeConfig>& config) {
    const std::int64_t bytes = config ? config->maxCodeDownloadBytes : 0;
    // The sign is tested before the cast: -1 cast directly would become 18446744073709551615 and
    // lift the limit altogether. No config, zero and negative values all give the default.
    return static_cast<std::uint64_t>(bytes > 0 ? bytes : HotUpdateRuntimeConfig::DefaultMaxCodeDownloadBytes);
}

// The index-th metadata file as downloaded matches its aotMetaSha256 digest; true without digests.
bool AotMetaMatchesManifest(const fs::path& dir, const VelmoCodePackageInfo& code, std::size_t index) {
    if (!code.aotMetaSha256) return true;
    std::string bytes;
    std::string error;
    // An unreadable file counts as a mismatch, and its error text is dropped. The index fits both
    // lists only because DownloadAndLoad has compared their lengths beforehand.
    return Internal::TryReadAllBytes(PathText(dir / "AOT" / Utf8Path(code.aotMeta[index])), bytes, error) &&
           Internal::Sha256Matches(bytes, (*code.aotMetaSha256)[index]);
}

// DownloadAndLoad writes to this folder and TryLoadCached reads from it, so both must derive it
// from the same version fields; changing the layout makes existing caches unfindable.
fs::path ReleaseFolder(const VelmoVersionInfo& version) {
    return Utf8Path(HotUpdateCodeLoader::CacheRoot()) / Utf8Path(version.Platform) / Utf8Path(version.BuildFolderName());
}

std::string BaselineRoot(std::string_view platform) {
    fs::path root = Utf8Path(Engine::Application::PackagedDataFolder()) /
                    Utf8Path(HotUpdateCodeLoader::BaselineStreamingRelative) / Utf8Path(platform);
    // The result is the base for JoinStreamingUrl, so it must hold forward slashes only. The
    // explicit replace also converts backslashes on systems where they are ordinary characters,
    // which generic_string would leave alone.
    std::string text = root.string();
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

// Releases lie below this folder as platform/build folder, and LoadBaseline keeps its copies under
// baseline/platform.
std::string HotUpdateCodeLoader::CacheRoot() {
    return PathText(Utf8Path(Engine::Application::PersistentDataFolder()) / "HotUpdate" / "Code");
}

// Always false and without a status line, so a caller goes on to one of the loading routines.
bool HotUpdateCodeLoader::TryUseEditorAssembly(const HotUpdateRuntimeConfig*, const StatusCallback&) {
    return false;
}

// Picks the first source that is not empty: the manifest's cdnBase, then the LAN API address, then
// serverBaseUrl from the config. The last two get "/cdn/", the platform and the build folder
// appended. A non-empty result ends in a slash, because DownloadAndLoad appends "code/..."
// directly; "" means that no source was set.
std::string HotUpdateCodeLoader::ResolveCodeBaseUrl(const VelmoVersionManifest* manifest,
                                                    const HotUpdateRuntimeConfig* config,
                                                    const VelmoVersionInfo& version) {
    std::string base = HotUpdateServerEndpoint::TrimSlash(manifest ? std::string_view(manifest->cdnBase) : "");
    if (!base.empty()) {
        // A non-empty base implies a non-null manifest, so the dereference needs no test of its
        // own. Only a base not marked codeExternal is rewritten; an external one keeps its host.
        if (!manifest->codeExternal) base = HotUpdateServerEndpoint::RewriteToLobbyCdn(base);
        if (!Engine::Text::EndsWith(base, "/")) base += '/';
        return base;
    }
    std::string api = HotUpdateServerEndpoint::TrimSlash(LanApiSettings::ResolveJsonApiBaseUrl());
    if (api.empty()) api = BootUpdater::TrimSlash(config ? std::string_view(config->serverBaseUrl) : "");
    if (api.empty()) return "";
    return api + "/cdn/" + Internal::PercentEncode(version.Platform) + "/" + version.BuildFolderName() + "/";
}

// Hands over "" when the identity file is absent, empty, unparsable or has no dllSha256, so the
// caller sees one "unknown" value. Only the unparsable case leaves a warning in the log.
Engine::Routine HotUpdateCodeLoader::ReadBaselineCodeHash(std::string platform, HashCallback onDone) {
    std::optional<std::string> text;
    // The lambda may write to a local by reference: the local lives in this routine's frame, which
    // stays alive while the inner routine is awaited.
    co_await ReadStreamingText(Internal::JoinStreamingUrl(BaselineRoot(platform), "archive.json"), nullptr,
                               [&](std::optional<std::string> result) { text = std::move(result); });
    std::string hash;
    if (text && !text->empty()) {
        Internal::BaselineIdentity identity;
        std::string error;
        if (!Internal::TryReadBaselineIdentity(*text, identity, error))
            Engine::Log::Warning("[HotUpdate] 基线身份读取失败: " + error);
        else if (identity.dllSha256)
            hash = *identity.dllSha256;
    }
    if (onDone) onDone(std::move(hash));
}

// Order: manifest checks, metadata files, DLL, hash test, cache records, load. The arguments are
// taken by value so that they live in the routine's frame and outlast the frames it waits through.
// An early exit leaves the load attempt unspent, so cache or baseline can still be tried.
Engine::Routine HotUpdateCodeLoader::DownloadAndLoad(std::optional<VelmoVersionManifest> manifest,
                                                     std::optional<HotUpdateRuntimeConfig> config,
                                                     StatusCallback onStatus, ProgressCallback onProgress,
                                                     DoneCallback onDone) {
    if (_assemblyLoaded) {
        Progress(onProgress, 1.0f);
        Finish(onDone, true);
        co_return;
    }
    if (RefusedWithoutCodeLoading(onStatus, onDone)) co_return;
    VelmoVersionInfo version;
    if (!manifest || !manifest->TryGetVersionInfo(version)) {
        Finish(onDone, false);
        co_return;
    }
    const std::string expected = manifest->code.hash;
    // Without an expected hash the downloaded DLL could not be compared with anything, so the
    // release is refused before any traffic.
    if (Engine::Text::IsBlank(expected)) {
        Report(onStatus, "清单 code.hash 为空，拒绝加载远端 DLL");
        Finish(onDone, false);
        co_return;
    }
    const auto& dlls = manifest->code.dlls;
    // An empty list is refused as well, since none_of is true for it. The match ignores case, but
    // the download below uses the constant's spelling for both URL and file.
    if (std::none_of(dlls.begin(), dlls.end(), [](const std::string& dll) {
            return Engine::Text::EqualsIgnoreCase(dll, HotUpdateDllFileName);
        })) {
        Report(onStatus, "清单未声明 Velmo.HotUpdate.dll");
        Finish(onDone, false);
        co_return;
    }
    const std::vector<std::string> names = manifest->code.aotMeta;
    if (!AllPlainComponents(version, names)) {
        Finish(onDone, false);
        co_return;
    }
    // Digests are looked up by the position of the metadata name, so a shorter digest list would
    // be read past its end.
    if (!ReleaseFiles::AotDigestCountMatches(manifest->code)) {
        Report(onStatus, "清单 aotMetaSha256 与 aotMeta 数量不一致，拒绝下载");
        Finish(onDone, false);
        co_return;
    }

    const std::string base = ResolveCodeBaseUrl(&*manifest, config ? &*config : nullptr, version);
    const std::uint64_t maxBytes = MaxDownloadBytes(config);
    const fs::path dir = ReleaseFolder(version);
    if (!EnsureFolder(dir, onStatus)) {
        Finish(onDone, false);
        co_return;
    }

    // One share for each metadata file plus one for the DLL. With three metadata files total is 4;
    // halfway through the second file done is 1 and the bar shows (1 + 0.5) / 4 = 0.375.
    const float total = static_cast<float>(std::max<std::size_t>(1, names.size() + 1));
    float done = 0.0f;
    // Captures done by reference, so this one callback serves all files and moves on by a share
    // whenever done grows.
    const ProgressCallback fileProgress = [&](float p) { Progress(onProgress, (done + p) / total); };
    for (const std::string& name : names) {
        bool ok = false;
        // The name is one segment of the URL, escaped there, and the file's name as it stands.
        co_await DownloadFile(base + "code/AOT/" + Internal::PercentEncode(name),
                              PathText(dir / "AOT" / Utf8Path(name)), maxBytes, onStatus, fileProgress,
                              [&](bool result) { ok = result; });
        // Files fetched before the failure stay on disk; the next run of this routine downloads
        // them again regardless.
        if (!ok) {
            Report(onStatus, "AOT meta 下载失败: " + name);
            Finish(onDone, false);
            co_return;
        }
        // done counts the files already finished and is raised only after this test, so it is also
        // the index of the current name. Raising it earlier would compare the file with its
        // neighbour's digest.
        if (!AotMetaMatchesManifest(dir, manifest->code, static_cast<std::size_t>(done))) {
            // Nothing of a release that does not match its manifest stays to be found later.
            std::error_code removeError;
            // Removes the whole release folder, including metadata that matched and a DLL from an
            // earlier run. The overload with an error code keeps a failed removal from throwing,
            // so the routine still reports and finishes.
            fs::remove_all(dir, removeError);
            Report(onStatus, "AOT meta sha256 与清单不一致: " + name);
            Finish(onDone, false);
            co_return;
        }
        done += 1.0f;
        Progress(onProgress, done / total);
    }

    // The DLL comes last on purpose: a first download cut off among the metadata leaves no DLL,
    // and TryLoadCached then gives up at its first file test.
    const std::string dllPath = PathText(dir / Utf8Path(HotUpdateDllFileName));
    bool ok = false;
    co_await DownloadFile(base + "code/" + std::string(HotUpdateDllFileName), dllPath, maxBytes, onStatus,
                          fileProgress, [&](bool result) { ok = result; });
    if (!ok) {
        Report(onStatus, "代码 DLL 下载失败: Velmo.HotUpdate.dll");
        Finish(onDone, false);
        co_return;
    }

    // The hash is tested on the bytes that will be loaded, so what is checked is what runs.
    std::string bytes;
    std::string error;
    if (!Internal::TryReadAllBytes(dllPath, bytes, error)) {
        Report(onStatus, "读取 DLL 失败: " + error);
        Finish(onDone, false);
        co_return;
    }
    // The rejected file stays in the folder, but TryLoadCached applies the same hash test and
    // turns it down too.
    if (!Internal::Sha256Matches(bytes, expected)) {
        Report(onStatus, "DLL sha256 与清单不一致，拒绝加载");
        Finish(onDone, false);
        co_return;
    }
    // Without the record a later start counts this cache as incomplete and downloads again, so the
    // verified code still loads now.
    if (!Internal::TryRecordAotDigests(PathText(dir), names, error)) Report(onStatus, "写文件失败: " + error);
    if (!ReleaseVerification::KeepWithRelease(PathText(dir), error)) Report(onStatus, "写文件失败: " + error);
    if (!LoadReleaseOnce(config ? &*config : nullptr, version, expected, PathText(dir), names, bytes, onStatus)) {
        Finish(onDone, false);
        co_return;
    }
    Progress(onProgress, 1.0f);
    Finish(onDone, true);
}

// Starts no download itself. The tests run from cheap to costly: DLL present, DLL hash, metadata
// record, release verification. Each refusal comes before LoadReleaseOnce, so the attempt remains
// for a download or the baseline.
Engine::Routine HotUpdateCodeLoader::TryLoadCached(std::optional<VelmoVersionManifest> manifest,
                                                   std::optional<HotUpdateRuntimeConfig> config, StatusCallback onStatus,
                                                   DoneCallback onDone) {
    if (_assemblyLoaded) {
        Finish(onDone, true);
        co_return;
    }
    if (RefusedWithoutCodeLoading(onStatus, onDone)) co_return;
    VelmoVersionInfo version;
    if (!manifest || !manifest->TryGetVersionInfo(version)) {
        Finish(onDone, false);
        co_return;
    }
    const std::vector<std::string> names = manifest->code.aotMeta;
    if (!AllPlainComponents(version, names)) {
        Finish(onDone, false);
        co_return;
    }
    const fs::path dir = ReleaseFolder(version);
    const fs::path dllPath = dir / Utf8Path(HotUpdateDllFileName);
    std::error_code ec;
    // The error-code overload makes an absent or unreadable path simply false instead of an
    // exception. A blank manifest hash ends here as well, as there is nothing to compare the
    // cached DLL with.
    if (!fs::is_regular_file(dllPath, ec) || Engine::Text::IsBlank(manifest->code.hash)) {
        Finish(onDone, false);
        co_return;
    }
    std::string bytes;
    std::string error;
    if (!Internal::TryReadAllBytes(PathText(dllPath), bytes, error)) {
        Report(onStatus, "读取已缓存 DLL 失败: " + error);
        Finish(onDone, false);
        co_return;
    }
    // Ends without a status line: a DLL with another hash merely means that the cache does not
    // hold the release the manifest asks for.
    if (!Internal::Sha256Matches(bytes, manifest->code.hash)) {
        Finish(onDone, false);
        co_return;
    }
    // A damaged metadata file would fail inside the runtime after the process's one attempt is used
    // up, taking the baseline fallback down with it; here it only makes the cache incomplete.
    if (!Internal::AotFilesMatchRecord(PathText(dir), names)) {
        Finish(onDone, false);
        co_return;
    }
    if (std::string fault; !ReleaseVerification::TryVerifyCachedRelease(PathText(dir), version, names, fault)) {
        Report(onStatus, "已缓存代码未通过签名校验: " + fault);
        Finish(onDone, false);
        co_return;
    }
    Report(onStatus, "使用已下载的远端代码");
    // Passes on the bytes that were hashed above instead of reading the file again, so a change on
    // disk in between cannot reach the runtime.
    Finish(onDone, LoadReleaseOnce(config ? &*config : nullptr, version, manifest->code.hash, PathText(dir), names,
                                   bytes, onStatus));
}

// Copies the packaged files to the cache folder first, because TryLoadAotMeta reads metadata from
// a folder by path. It calls LoadAssembliesOnce directly and not LoadReleaseOnce, so a baseline
// failure is not recorded against any release. The config is ignored.
Engine::Routine HotUpdateCodeLoader::LoadBaseline(std::string platform, std::optional<HotUpdateRuntimeConfig>,
                                                  StatusCallback onStatus, DoneCallback onDone) {
    if (_assemblyLoaded) {
        Finish(onDone, true);
        co_return;
    }
    if (RefusedWithoutCodeLoading(onStatus, onDone)) co_return;
    if (platform.empty()) platform = LocalVersionStore::Platform();
    const std::string root = BaselineRoot(platform);

    const std::string dllUrl = Internal::JoinStreamingUrl(root, HotUpdateDllFileName);
    std::optional<std::string> dllBytes;
    co_await ReadStreamingBytes(dllUrl, onStatus, [&](std::optional<std::string> r) { dllBytes = std::move(r); });
    // Nothing read and zero bytes are treated alike: neither can be a module, and stopping here
    // keeps the attempt unspent.
    if (!dllBytes || dllBytes->empty()) {
        Report(onStatus, "无法读取基准 DLL: " + dllUrl);
        Finish(onDone, false);
        co_return;
    }

    std::optional<std::string> listText;
    co_await ReadStreamingText(Internal::JoinStreamingUrl(root, "aot-list.txt"), nullptr,
                               [&](std::optional<std::string> r) { listText = std::move(r); });
    // No list means no supplementary metadata; the baseline then loads with its DLL alone.
    const std::vector<std::string> names = listText ? Internal::ParseAotList(*listText) : std::vector<std::string>{};

    const fs::path cache = Utf8Path(CacheRoot()) / "baseline" / Utf8Path(platform);
    // Creating the AOT subfolder also creates its parent, where the DLL is written next.
    if (!EnsureFolder(cache / "AOT", onStatus)) {
        Finish(onDone, false);
        co_return;
    }
    std::string error;
    if (!Internal::TryWriteAllBytes(PathText(cache / Utf8Path(HotUpdateDllFileName)), *dllBytes, error)) {
        Report(onStatus, "写文件失败: " + error);
        Finish(onDone, false);
        co_return;
    }
    for (const std::string& name : names) {
        std::optional<std::string> meta;
        co_await ReadStreamingBytes(Internal::JoinStreamingUrl(root, "AOT/" + name), onStatus,
                                    [&](std::optional<std::string> r) { meta = std::move(r); });
        // A name on the list is binding: one unreadable file ends the routine before the attempt,
        // whereas an absent list is accepted.
        if (!meta) {
            Report(onStatus, "基准 AOT 缺失: " + name);
            Finish(onDone, false);
            co_return;
        }
        if (!Internal::TryWriteAllBytes(PathText(cache / "AOT" / Utf8Path(name)), *meta, error)) {
            Report(onStatus, "写文件失败: " + error);
            Finish(onDone, false);
            co_return;
        }
    }
    // The DLL is loaded from the bytes in memory, while its metadata is read back from the copies
    // just written.
    Finish(onDone, LoadAssembliesOnce(PathText(cache), names, *dllBytes, onStatus));
}

// Fetches one URL to a ".part" file and renames it when the request has succeeded. onDone gets
// true only after that move, so callers may open destPath right away.
Engine::Routine HotUpdateCodeLoader::DownloadFile(std::string url, std::string destPath, std::uint64_t maxBytes,
                                                  StatusCallback onStatus, ProgressCallback onProgress,
                                                  DoneCallback onDone) {
    const fs::path dest = Utf8Path(destPath);
    if (!EnsureFolder(dest.parent_path(), onStatus)) {
        Finish(onDone, false);
        co_return;
    }
    Report(onStatus, "下载 " + dest.filename().string());

    // Written as it arrives, never held whole: a hostile answer costs at most maxBytes of disk.
    // Under its final name only once whole, so the cache never shows a cut-short file.
    const std::string partial = destPath + ".part";
    std::unique_ptr<Engine::WebRequest> request = Engine::WebRequest::Get(url);
    request->SetTimeout(DownloadTimeoutSeconds);
    request->SetMaxResponseBytes(maxBytes);
    request->SetDownloadFile(partial);
    Engine::WebRequest* operation = nullptr;
    std::string error;
    if (!PlatformHttp::TrySend(request.get(), operation, error)) {
        Report(onStatus, "下载失败: " + error);
        Finish(onDone, false);
        co_return;
    }
    // Polls once a frame instead of awaiting the request, because progress has to be passed on
    // meanwhile. The clamp keeps a value outside 0 to 1 from pushing the overall bar out of this
    // file's share.
    while (!request->IsDone()) {
        Progress(onProgress, std::clamp(request->DownloadProgress(), 0.0f, 1.0f));
        co_await Engine::NextFrame();
    }

    bool ok = false;
    if (PlatformHttp::IsOk(request.get())) {
        // A complete download still counts as failed when it cannot be moved to its final name.
        if (Internal::TryMoveIntoPlace(partial, destPath, error))
            ok = true;
        else
            Report(onStatus, "写文件失败: " + error);
    } else if (request->Result() == Engine::WebRequestResult::DataProcessingError) {
        // Past the size bound, or the file could not be written: the status code says nothing.
        Report(onStatus, "下载失败: " + request->Error());
    } else if (request->ResponseCode() > 0) {
        // A positive code means the server answered, so the HTTP status is the useful message;
        // without an answer only the request's own error text is left.
        Report(onStatus, "下载失败 HTTP " + std::to_string(request->ResponseCode()));
    } else {
        Report(onStatus, "下载失败: " + request->Error());
    }
    // Destroyed before onDone runs, so the callback never overlaps with a live request. Anything
    // needed from it, such as the error text, must be read above.
    request.reset();
    Finish(onDone, ok);
}

// Hands over nullopt on failure and an empty string for a successful but empty answer; callers
// rely on the difference. Only a request that could not be sent gets a status line here; for other
// failures the wording is left to the caller.
Engine::Routine HotUpdateCodeLoader::ReadStreamingBytes(std::string url, StatusCallback onStatus,
                                                        std::function<void(std::optional<std::string>)> onDone) {
    std::unique_ptr<Engine::WebRequest> request = Engine::WebRequest::Get(url);
    request->SetTimeout(DownloadTimeoutSeconds);
    Engine::WebRequest* operation = nullptr;
    std::string error;
    std::optional<std::string> result;
    if (!PlatformHttp::TrySend(request.get(), operation, error)) {
        Report(onStatus, error);
    } else {
        co_await *request;
        if (PlatformHttp::IsOk(request.get())) result = request->ResponseBytes();
    }
    request.reset();
    if (onDone) onDone(std::move(result));
}

// Text reads are quiet: a missing list or identity file is an expected case, not a status line.
Engine::Routine HotUpdateCodeLoader::ReadStreamingText(std::string url, StatusCallback,
                                                       std::function<void(std::optional<std::string>)> onDone) {
    std::optional<std::string> result;
    co_await ReadStreamingBytes(std::move(url), nullptr, [&](std::optional<std::string> r) { result = std::move(r); });
    // Done before the text reaches a parser, where a leading byte order mark would otherwise stick
    // to the first name or token.
    if (result) result = Internal::StripBom(*result);
    if (onDone) onDone(std::move(result));
}

// ---- code runtime --------------------------------------------------------------------------

bool HotUpdateCodeLoader::LoadReleaseOnce(const HotUpdateRuntimeConfig* config, const VelmoVersionInfo& version,
                                          std::string_view hash, const std::string& destDir,
                                          const std::vector<std::string>& aotMeta, const std::string& dllBytes,
                                          const StatusCallback& onStatus) {
    // The launch is on record before the attempt, so a crash at any later point is seen next start.
    const bool launches = !_assemblyLoadAttempted;
    // The flag is sampled before LoadAssembliesOnce sets it; afterwards it would be true in either
    // case. When the attempt was already spent, the call below refuses without touching this
    // release, so neither a launch nor a failure may be recorded for it.
    if (launches) ReleaseHealth::BeginLaunch(config, version, hash);
    if (LoadAssembliesOnce(destDir, aotMeta, dllBytes, onStatus)) return true;
    // Verified files the runtime refuses fail the same way at every start: like an entry that threw,
    // the release is set aside instead of stopping each start on the boot screen.
    if (launches) ReleaseHealth::EntryFailed();
    return false;
}

// The only place that hands code to the runtime. Supplementary metadata goes in first, then the
// module. A call after success returns true without loading anything; a call after a failed
// attempt returns false with a status line.
bool HotUpdateCodeLoader::LoadAssembliesOnce(const std::string& destDir, const std::vector<std::string>& aotMeta,
                                             const std::string& dllBytes, const StatusCallback& onStatus) {
    if (_assemblyLoaded) return true;
    if (_assemblyLoadAttempted) {
        Report(onStatus, "热更程序集已尝试加载过，不能二次加载");
        return false;
    }
    // Marked before anything loads: metadata or a module half taken in cannot be taken back.
    _assemblyLoadAttempted = true;
    // Two texts for two readers: the status line shows the bare message, while the log line also
    // carries the exception's type name when one was thrown.
    std::string failure;
    std::string logLine;
    try {
        // TryLoadAotMeta has already reported the reason, so this leaves without the general
        // message below. The attempt stays spent all the same.
        if (!TryLoadAotMeta(destDir, aotMeta, onStatus)) return false;
        const Engine::CodeRuntime::ModuleLoadResult loaded = Engine::CodeRuntime::LoadModule(dllBytes);
        if (loaded.ok) {
            _assemblyLoaded = true;
            Report(onStatus, "热更程序集已加载");
            return true;
        }
        failure = loaded.error.empty() ? std::string("the runtime refused the assembly image") : loaded.error;
        logLine = failure;
    } catch (const std::exception& e) {
        failure = e.what();
        logLine = Engine::ExceptionTypeName(e) + ": " + failure;
    }
    Report(onStatus, "加载程序集失败: " + failure);
    Engine::Log::Error("[HotUpdateCodeLoader] " + logLine);
    return false;
}

// Loads the files in list order and stops at the first failure; metadata taken in before that
// stays in the runtime. An empty list succeeds.
bool HotUpdateCodeLoader::TryLoadAotMeta(const std::string& destDir, const std::vector<std::string>& aotMeta,
                                         const StatusCallback& onStatus) {
    for (const std::string& name : aotMeta) {
        const fs::path path = Utf8Path(destDir) / "AOT" / Utf8Path(name);
        std::error_code ec;
        // A path that cannot be examined also yields false here and is reported as absent.
        if (!fs::exists(path, ec)) {
            Report(onStatus, "AOT meta 缺失: " + name);
            return false;
        }
        std::string bytes;
        std::string error;
        // Thrown rather than returned so that the handler in LoadAssembliesOnce gives a read error
        // both a status line and a log line.
        if (!Internal::TryReadAllBytes(PathText(path), bytes, error)) throw Engine::IOException(error);
        const Engine::AotMetadataError code =
            Engine::CodeRuntime::LoadSupplementaryMetadata(bytes, Engine::MetadataMatch::Lenient);
        if (code != Engine::AotMetadataError::Ok) {
            const std::string codeName = Engine::CodeRuntime::ErrorName(code);
            Report(onStatus, "AOT meta 失败 " + name + ": " + codeName);
            Engine::Log::Error("[HotUpdateCodeLoader] LoadAotMetadata " + name + " => " + codeName);
            return false;
        }
        Report(onStatus, "AOT meta " + name);
    }
    return true;
}

namespace {

// The first assembly in load order that defines the type; null when none does.
const Engine::Type* FindLoadedType(std::string_view fullName) {
    // Searches afresh on each call and remembers nothing, so a type from an assembly loaded in the
    // meantime is found the next time.
    for (const Engine::Assembly* assembly : Engine::Reflection::GetAssemblies())
        if (const Engine::Type* type = assembly->FindType(fullName)) return type;
    return nullptr;
}

}  // namespace

// Asks reflection instead of _assemblyLoaded, so it is also true when the type's assembly entered
// the process by another road than this loader. An empty name is false without a search.
bool HotUpdateCodeLoader::IsHotUpdateAssemblyLoaded(std::string_view entryType) {
    return !entryType.empty() && FindLoadedType(entryType) != nullptr;
}

// Does nothing, and logs nothing, without a config or an entry type. An unknown type or method is
// logged and skipped, and the caller gets no result to tell these cases from a completed run.
void HotUpdateCodeLoader::InvokeEntry(const HotUpdateRuntimeConfig* config) {
    if (config == nullptr || config->hotUpdateEntryType.empty()) return;
    const Engine::Type* type = FindLoadedType(config->hotUpdateEntryType);
    if (type == nullptr) {
        Engine::Log::Warning("[HotUpdateCodeLoader] 未找到入口类型 " + config->hotUpdateEntryType);
        return;
    }
    const Engine::MethodInfo* method = type->GetMethod(config->hotUpdateEntryMethod);
    if (method == nullptr) {
        Engine::Log::Error("[HotUpdateCodeLoader] 未找到入口方法 " + config->hotUpdateEntryMethod);
        return;
    }
    // Runs on the caller's stack with no handler here, so an exception leaving Invoke reaches the
    // caller, which has to deal with a failing entry.
    method->Invoke();
}

}  // namespace Velmo::AOT
