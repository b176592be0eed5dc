// Keeps one bad release of the game code from stopping every start of the game. Each launch of a
// downloaded release (its version and assembly hash) is pending from just before the code loader's
// load attempt until it proves itself: the entry method returned and the first scene it loads has
// loaded (the boot report's scene-loaded milestone), or the game code calls MarkHealthy. How a
// pending launch ends is saved in the preference store (the entry threw, an orderly quit), or
// written by a fatal-signal handler into a file opened beforehand; no record at all means the
// process was killed or lost its power. The next start reads that end, and a release that failed
// often enough in a row (HotUpdateRuntimeConfig's rollbackAfter... fields) is set aside: the boot
// never loads or downloads it again while the version service names it, and enters with the
// packaged baseline. A start that ends before its load attempt counts as nothing.
// Main thread only; the records live in the preference store.
//
//   // Game code whose entry loads no scene says when the launch has proven itself:
//   Velmo::AOT::ReleaseHealth::MarkHealthy();
//   for (const auto& release : Velmo::AOT::ReleaseHealth::SetAsideReleases())
//       Engine::Log::Info(release.fullVersion + " set aside after " + std::to_string(release.failedLaunches));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velmo::AOT {

struct HotUpdateRuntimeConfig;
class VelmoVersionInfo;

class ReleaseHealth {
public:
    struct SetAsideRelease {
        std::string fullVersion;
        std::string hash;  // lower-case hex
        std::int32_t failedLaunches = 0;
    };

    // This process's launch of a release has proven itself; nothing when no launch is pending.
    static void MarkHealthy();
    // The releases this device has set aside, oldest first.
    static std::vector<SetAsideRelease> SetAsideReleases();

    // --- the boot flow's hooks ---------------------------------------------------------------
    // Reads how the previous launch ended (once per process) and answers whether the release named
    // by the version service is set aside: the rollback reason ("<full version> 已连续 N 次启动失败，
    // 已停用"), or nullopt.
    static std::optional<std::string> SetAsideReason(const HotUpdateRuntimeConfig& config,
                                                     const VelmoVersionInfo& release, std::string_view hash);
    // Opens this process's pending launch of the release and saves it, before the load attempt.
    // A null config uses the default thresholds.
    static void BeginLaunch(const HotUpdateRuntimeConfig* config, const VelmoVersionInfo& release,
                            std::string_view hash);
    // The entry method of the pending launch threw.
    static void EntryFailed();
    // A launch of a release is open in this process and has not ended.
    static bool IsLaunchPending();
    // The file the fatal-signal handler writes to.
    static std::string CrashNotePath();

    static constexpr std::string_view LaunchRecordKey = "velmo.hotupdate.launchRecord";
    static constexpr std::string_view ReleaseRowsKey = "velmo.hotupdate.releaseHealth";
};

}  // namespace Velmo::AOT
