// Pure rules of ReleaseHealth, kept apart so tests reach them directly: the launch record and the
// per-release rows as they are kept in the preference store, how the next start reads the end of a
// launch, how that end moves a release's row, and when a release is set aside. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velmo::AOT::Internal {

// One release of code as the boot launched it. Two launches ran the same release when their code
// version and assembly hash match; the full version is kept for the texts.
struct ReleaseIdentity {
    std::string fullVersion;
    std::int32_t codeVersion = 0;
    std::string hash;  // normalised: trimmed, lower case
};

// A manifest's code.hash in the form records compare: trimmed of white space, lower case.
std::string NormalizeReleaseHash(std::string_view hash);
bool SameRelease(const ReleaseIdentity& a, const ReleaseIdentity& b);

// What a launch record says about its launch.
enum class LaunchState { Pending, Healthy, EntryFailed, Quit };

struct LaunchRecord {
    std::string id;  // tells this launch's crash note from an older one
    ReleaseIdentity release;
    LaunchState state = LaunchState::Pending;
};

std::string FormatLaunchRecord(const LaunchRecord& record);
// False for every text that is not a record this shell wrote: not JSON, a member missing or of
// another type, a blank id or hash, an unknown state.
bool TryParseLaunchRecord(std::string_view text, LaunchRecord& record);

// The note the fatal-signal handler writes: CrashNotePrefix(id) followed by the signal number and
// a line feed.
std::string CrashNotePrefix(std::string_view launchId);
// The note names this launch: its prefix for the id, then a number.
bool CrashNoteNames(std::string_view note, std::string_view launchId);

// How the launch of a record ended, read at the next start.
enum class LaunchEnd { Healthy, EntryFailed, Crashed, Quit, Unrecorded };
// A pending record whose launch left a crash note crashed; one without ended unrecorded.
LaunchEnd ClassifyLaunchEnd(const LaunchRecord& record, std::string_view crashNote);

// A release's failures in its current row (since its last healthy launch) and whether it is set
// aside. Rows without failures are not kept.
struct ReleaseRow {
    ReleaseIdentity release;
    std::int32_t entryFailures = 0;
    std::int32_t crashes = 0;
    std::int32_t unrecordedEnds = 0;
    bool setAside = false;
    std::int32_t FailedLaunches() const { return entryFailures + crashes + unrecordedEnds; }
};

std::string FormatReleaseRows(const std::vector<ReleaseRow>& rows);
// False for a text that is not a list of rows this shell wrote (see TryParseLaunchRecord).
bool TryParseReleaseRows(std::string_view text, std::vector<ReleaseRow>& rows);

// Counts at which a release is set aside; a value below 1 never sets it aside for that count.
struct RollbackThresholds {
    std::int32_t entryFailures = 1;
    std::int32_t crashes = 2;
    std::int32_t unrecordedEnds = 4;
};

// Applies the end of one launch of the release to its row: a healthy launch ends the row (every
// count back to 0), an orderly quit changes nothing, each failure adds to its own count; a count
// reaching its threshold sets the release aside for good. Rows left without failures are dropped,
// and only the newest MaxSetAsideRows set-aside rows are kept.
inline constexpr std::size_t MaxSetAsideRows = 16;
void ApplyLaunchEnd(std::vector<ReleaseRow>& rows, const ReleaseIdentity& release, LaunchEnd end,
                    const RollbackThresholds& thresholds);

// The set-aside row of this release, or null.
const ReleaseRow* FindSetAside(const std::vector<ReleaseRow>& rows, const ReleaseIdentity& release);

// "<full version> 已连续 <failed launches> 次启动失败，已停用".
std::string RollbackReason(const ReleaseRow& row);

}  // namespace Velmo::AOT::Internal
