/*
 * Tracks whether each launch of a release ended well, so that a release which keeps failing can be
 * set aside. BeginLaunch stores a pending record and arms a crash note; MarkHealthy, EntryFailed
 * or a quit then rewrites the record with the outcome. The next process settles that record
 * together with the note, updates the release's row and clears both. SetAsideReason and
 * BeginLaunch settle first, so their answers and new records never mix with the previous launch.
 * All of it shares one process-wide state and the preference store.
 */
#include "Scripts/AOT/Boot/ReleaseHealth.h"

#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Guid.h"
#include "Scripts/AOT/Boot/HotUpdateRuntimeConfig.h"
#include "Scripts/AOT/Boot/Internal/ClientConfigRecords.h"
#include "Scripts/AOT/Boot/Internal/FatalSignalNote.h"
#include "Scripts/AOT/Boot/Internal/HotUpdateCodeLoaderRules.h"
#include "Scripts/AOT/Boot/Internal/ReleaseHealthRules.h"
#include "Scripts/AOT/Version/VelmoVersionInfo.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace Velmo::AOT {

namespace {

namespace fs = std::filesystem;
using Internal::LaunchRecord;
using Internal::LaunchState;
using Internal::ReleaseRow;

constexpr std::string_view LogTag = "ReleaseHealth";

struct HealthState {
    bool settled = false;
    std::vector<ReleaseRow> rows;
    // Stays set after the launch has ended, with its state changed, which is how BeginLaunch knows
    // that this process already had one.
    std::optional<LaunchRecord> launch;  // this process's launch, pending until it ends
    std::optional<Engine::EventToken> quitToken;
};

HealthState& State() {
    static HealthState state;
    return state;
}

// A null config leaves the thresholds at their built-in defaults.
Internal::RollbackThresholds ThresholdsOf(const HotUpdateRuntimeConfig* config) {
    Internal::RollbackThresholds thresholds;
    if (config) {
        thresholds.entryFailures = config->rollbackAfterEntryFailures;
        thresholds.crashes = config->rollbackAfterCrashes;
        thresholds.unrecordedEnds = config->rollbackAfterUnrecordedEnds;
    }
    return thresholds;
}

Internal::ReleaseIdentity IdentityOf(const VelmoVersionInfo& release, std::string_view hash) {
    return Internal::ReleaseIdentity{release.FullVersion(), release.CodeVersion, Internal::NormalizeReleaseHash(hash)};
}

// No rows means no key, rather than a stored empty text. Nothing is saved here; Settle saves once
// after its other changes.
void StoreRows(const std::vector<ReleaseRow>& rows) {
    if (rows.empty())
        Engine::PreferenceStore::DeleteKey(ReleaseHealth::ReleaseRowsKey);
    else
        Engine::PreferenceStore::SetString(ReleaseHealth::ReleaseRowsKey, Internal::FormatReleaseRows(rows));
}

std::string ReadCrashNote() {
    std::string note;
    std::string error;
    std::error_code ec;
    if (fs::exists(ReleaseHealth::CrashNotePath(), ec)) Internal::TryReadAllBytes(ReleaseHealth::CrashNotePath(), note, error);
    return note;
}

// The end of the previous launch moves its release's row; a record that does not parse counts as
// none. Run once per process, before this process opens a launch of its own.
void Settle(const HotUpdateRuntimeConfig* config) {
    HealthState& s = State();
    if (s.settled) return;
    // Set before the work, so a failure halfway is not repeated in this process. Only the first
    // caller's config supplies the thresholds; later ones have no effect.
    s.settled = true;
    bool unreadable = false;
    bool changed = false;
    const std::string rowsText = Engine::PreferenceStore::GetString(ReleaseHealth::ReleaseRowsKey);
    // HasKey tells a first start, which is silent, from stored text that does not parse, which is
    // dropped with a warning.
    if (Engine::PreferenceStore::HasKey(ReleaseHealth::ReleaseRowsKey) && !Internal::TryParseReleaseRows(rowsText, s.rows)) {
        s.rows.clear();
        unreadable = changed = true;
    }
    if (Engine::PreferenceStore::HasKey(ReleaseHealth::LaunchRecordKey)) {
        LaunchRecord record;
        if (Internal::TryParseLaunchRecord(Engine::PreferenceStore::GetString(ReleaseHealth::LaunchRecordKey), record)) {
            const Internal::LaunchEnd end = Internal::ClassifyLaunchEnd(record, ReadCrashNote());
            // Taken before the end is applied, so the warning appears only when this launch tips
            // the release over, not again for one already set aside.
            const bool wasSetAside = Internal::FindSetAside(s.rows, record.release) != nullptr;
            Internal::ApplyLaunchEnd(s.rows, record.release, end, ThresholdsOf(config));
            if (const ReleaseRow* row = Internal::FindSetAside(s.rows, record.release); row && !wasSetAside)
                Engine::Log::Warning("[ReleaseHealth] " + Internal::RollbackReason(*row));
        } else {
            unreadable = true;
        }
        // The record goes once it is judged; left in place, the next start would count the same
        // end a second time.
        Engine::PreferenceStore::DeleteKey(ReleaseHealth::LaunchRecordKey);
        changed = true;
    }
    std::error_code ec;
    // Removed only after ClassifyLaunchEnd has read it, and also when there was no record, so an
    // old note does not linger into the next launch.
    fs::remove(ReleaseHealth::CrashNotePath(), ec);
    if (unreadable) Engine::Log::Warning("[ReleaseHealth] 启动记录无法读取，视为无记录");
    if (changed) {
        StoreRows(s.rows);
        Internal::SavePrefs(LogTag);
    }
}

// Ends this process's pending launch with the state and saves it.
void Conclude(LaunchState state) {
    HealthState& s = State();
    // The first outcome wins. After MarkHealthy, a later EntryFailed or an ordinary quit finds the
    // state no longer pending and changes nothing.
    if (!s.launch || s.launch->state != LaunchState::Pending) return;
    s.launch->state = state;
    Internal::FatalSignalNote::Disarm();
    if (s.quitToken) Engine::Application::Quitting().Unsubscribe(*std::exchange(s.quitToken, std::nullopt));
    // Only the record is rewritten; the release's row moves when the next process settles it.
    Engine::PreferenceStore::SetString(ReleaseHealth::LaunchRecordKey, Internal::FormatLaunchRecord(*s.launch));
    Internal::SavePrefs(LogTag);
}

}  // namespace

std::string ReleaseHealth::CrashNotePath() {
    return (fs::path(Engine::Application::PersistentDataFolder()) / "HotUpdate" / "launch-signal.txt").generic_string();
}

void ReleaseHealth::MarkHealthy() { Conclude(LaunchState::Healthy); }

void ReleaseHealth::EntryFailed() { Conclude(LaunchState::EntryFailed); }

bool ReleaseHealth::IsLaunchPending() {
    const HealthState& s = State();
    return s.launch && s.launch->state == LaunchState::Pending;
}

std::vector<ReleaseHealth::SetAsideRelease> ReleaseHealth::SetAsideReleases() {
    std::vector<ReleaseRow> stored;
    const std::vector<ReleaseRow>* rows = &State().rows;
    // Before settling, the stored rows are read into a local copy. This query does not settle
    // anything itself, so the previous launch's end is not yet counted in its answer.
    if (!State().settled) {
        Internal::TryParseReleaseRows(Engine::PreferenceStore::GetString(ReleaseRowsKey), stored);
        rows = &stored;
    }
    std::vector<SetAsideRelease> out;
    for (const ReleaseRow& row : *rows)
        if (row.setAside) out.push_back(SetAsideRelease{row.release.fullVersion, row.release.hash, row.FailedLaunches()});
    return out;
}

std::optional<std::string> ReleaseHealth::SetAsideReason(const HotUpdateRuntimeConfig& config,
                                                         const VelmoVersionInfo& release, std::string_view hash) {
    Settle(&config);
    if (const ReleaseRow* row = Internal::FindSetAside(State().rows, IdentityOf(release, hash)))
        return Internal::RollbackReason(*row);
    return std::nullopt;
}

void ReleaseHealth::BeginLaunch(const HotUpdateRuntimeConfig* config, const VelmoVersionInfo& release,
                                std::string_view hash) {
    Settle(config);
    HealthState& s = State();
    if (s.launch) return;  // the process's one load attempt has its record already
    // The fresh id also goes into the crash note's prefix, which ties a note to this launch.
    s.launch = LaunchRecord{Engine::Guid::NewGuid().ToString('N'), IdentityOf(release, hash), LaunchState::Pending};
    // Subscribed before anything else can quit, so that a quit during loading is never taken for a
    // launch that was killed.
    s.quitToken = Engine::Application::Quitting().Subscribe([] { Conclude(LaunchState::Quit); });
    // Saved while still pending: if the process dies without reaching Conclude, the next start
    // finds this state and can judge the end.
    Engine::PreferenceStore::SetString(LaunchRecordKey, Internal::FormatLaunchRecord(*s.launch));
    Internal::SavePrefs(LogTag);

    const fs::path notePath(CrashNotePath());
    std::error_code ec;
    fs::create_directories(notePath.parent_path(), ec);
    // Without the note the launch still goes on, but a fatal signal leaves no trace beyond the
    // pending record.
    if (!Internal::FatalSignalNote::Arm(notePath.string(), Internal::CrashNotePrefix(s.launch->id)))
        Engine::Log::Warning("[ReleaseHealth] 无法打开崩溃记录文件: " + notePath.string());
}

}  // namespace Velmo::AOT
