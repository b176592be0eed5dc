// Brings the hot-update game code ("Velmo.HotUpdate.dll" and its supplementary AOT metadata files)
// into the process from one of three copies: a release downloaded under the code base URL (each file
// within a size bound, and verified by SHA-256 before anything loads it), the cached copy of that
// download (checked again, with the signed answer kept beside it when the package trusts release
// keys), or the baseline inside the package. A platform that loads no code at run time (the web
// player) loads none of them. The code is loaded at most once per process: the first attempt,
// successful or not, uses up the only one; for a downloaded release that attempt is a launch on
// record (ReleaseHealth), and a refused one ends it as failed. The boot flow picks the copy; the
// enter routine calls InvokeEntry.
// The loaders are step routines (start them on a component or co_await them) that report through
// their callbacks on the main thread and end with exactly one onDone. Main thread only.
#pragma once

#include "Engine/Routines/Routine.h"
#include "Scripts/AOT/Boot/HotUpdateRuntimeConfig.h"
#include "Scripts/AOT/Version/VelmoVersionManifest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velmo::AOT {

class HotUpdateCodeLoader {
public:
    // Each callback may be empty; an empty onStatus or onProgress is skipped.
    using StatusCallback = std::function<void(std::string status)>;
    using ProgressCallback = std::function<void(float progress)>;
    using DoneCallback = std::function<void(bool ok)>;
    using HashCallback = std::function<void(std::string hash)>;

    static constexpr int DownloadTimeoutSeconds = 30;
    static constexpr std::string_view HotUpdateDllFileName = "Velmo.HotUpdate.dll";
    static constexpr std::string_view BaselineStreamingRelative = "HotUpdateBaseline";

    // The persistent data folder / "HotUpdate" / "Code".
    static std::string CacheRoot();

    // The package's "archive.json" dllSha256 for the platform, or "" (never null). An unreadable
    // JSON text logs a warning.
    static Engine::Routine ReadBaselineCodeHash(std::string platform, HashCallback onDone);

    // Downloads the release's metadata files and assembly into the cache, checks the assembly's
    // SHA-256 against code.hash and each metadata file against code.aotMetaSha256 when present,
    // records the metadata files' digests and the verified version answer there, and loads them.
    // Arguments are copied: the routine outlives them. A missing manifest or config is std::nullopt.
    static Engine::Routine DownloadAndLoad(std::optional<VelmoVersionManifest> manifest,
                                           std::optional<HotUpdateRuntimeConfig> config, StatusCallback onStatus,
                                           ProgressCallback onProgress, DoneCallback onDone);
    // Loads the cached copy of the manifest's release when it is complete: its assembly matches
    // code.hash and each metadata file the digest recorded when it was downloaded, and, when the
    // package trusts release keys, the answer kept with it verifies again and every file matches
    // it. An incomplete cache gives false before the process's one load attempt is touched.
    static Engine::Routine TryLoadCached(std::optional<VelmoVersionManifest> manifest,
                                         std::optional<HotUpdateRuntimeConfig> config, StatusCallback onStatus,
                                         DoneCallback onDone);
    // Loads the package's baseline copy (read through the web request facility); an empty platform
    // means LocalVersionStore::Platform(). The packaged assembly is trusted as part of the package.
    static Engine::Routine LoadBaseline(std::string platform, std::optional<HotUpdateRuntimeConfig> config,
                                        StatusCallback onStatus, DoneCallback onDone);

    // Whether this process's one load attempt has begun, successful or not: after a failed one no
    // copy of the code can load any more.
    static bool AssemblyLoadAttempted() { return _assemblyLoadAttempted; }
    // Some loaded assembly defines a type of exactly this full name. Blank gives false.
    static bool IsHotUpdateAssemblyLoaded(std::string_view entryType);
    // Invokes config->hotUpdateEntryMethod (public static, no arguments) of config->hotUpdateEntryType.
    // A missing type logs a warning and a missing method an error; both return normally. Whatever the
    // method or the invocation throws passes to the caller. Null config does nothing.
    static void InvokeEntry(const HotUpdateRuntimeConfig* config);
    static void InvokeEntry(const HotUpdateRuntimeConfig& config) { InvokeEntry(&config); }

    // Always false, without a status.
    static bool TryUseEditorAssembly(const HotUpdateRuntimeConfig* config, const StatusCallback& onStatus);

private:
    static std::string ResolveCodeBaseUrl(const VelmoVersionManifest* manifest, const HotUpdateRuntimeConfig* config,
                                          const VelmoVersionInfo& version);
    // The body goes to destPath + ".part" as it arrives and takes destPath's place once whole; an
    // answer larger than maxBytes fails and leaves nothing.
    static Engine::Routine DownloadFile(std::string url, std::string destPath, std::uint64_t maxBytes,
                                        StatusCallback onStatus, ProgressCallback onProgress, DoneCallback onDone);
    static Engine::Routine ReadStreamingBytes(std::string url, StatusCallback onStatus,
                                              std::function<void(std::optional<std::string>)> onDone);
    static Engine::Routine ReadStreamingText(std::string url, StatusCallback onStatus,
                                             std::function<void(std::optional<std::string>)> onDone);
    // LoadAssembliesOnce for a downloaded release, as the launch ReleaseHealth keeps on record; a
    // refused load ends that launch as failed.
    static bool LoadReleaseOnce(const HotUpdateRuntimeConfig* config, const VelmoVersionInfo& version,
                                std::string_view hash, const std::string& destDir,
                                const std::vector<std::string>& aotMeta, const std::string& dllBytes,
                                const StatusCallback& onStatus);
    static bool LoadAssembliesOnce(const std::string& destDir, const std::vector<std::string>& aotMeta,
                                   const std::string& dllBytes, const StatusCallback& onStatus);
    static bool TryLoadAotMeta(const std::string& destDir, const std::vector<std::string>& aotMeta,
                               const StatusCallback& onStatus);

    static bool _assemblyLoadAttempted;
    static bool _assemblyLoaded;
};

}  // namespace Velmo::AOT
