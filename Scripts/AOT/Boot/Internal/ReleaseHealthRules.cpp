#include "Scripts/AOT/Boot/Internal/ReleaseHealthRules.h"

#include "Engine/Util/Json.h"
#include "Engine/Util/Text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Velmo::AOT::Internal {

namespace {

constexpr std::array<std::pair<LaunchState, std::string_view>, 4> StateNames{{
    {LaunchState::Pending, "pending"},
    {LaunchState::Healthy, "healthy"},
    {LaunchState::EntryFailed, "entry_failed"},
    {LaunchState::Quit, "quit"},
}};

std::string_view StateName(LaunchState state) {
    for (const auto& [s, name] : StateNames)
        if (s == state) return name;
    return "pending";
}

bool TryStateFromName(std::string_view name, LaunchState& state) {
    for (const auto& [s, text] : StateNames)
        if (text == name) {
            state = s;
            return true;
        }
    return false;
}

nlohmann::json ReleaseJson(const ReleaseIdentity& release) {
    return {{"fullVersion", release.fullVersion}, {"codeVersion", release.codeVersion}, {"hash", release.hash}};
}

bool TryReadCount(const nlohmann::json& object, std::string_view name, std::int32_t& out) {
    const nlohmann::json* member = Engine::Json::FindMember(object, name);
    if (!member) return false;
    const std::optional<std::int32_t> value = Engine::Json::AsInt32(*member);
    if (!value || *value < 0) return false;
    out = *value;
    return true;
}

bool TryReadRelease(const nlohmann::json& object, ReleaseIdentity& release) {
    const std::string* fullVersion = Engine::Json::FindString(object, "fullVersion");
    const std::string* hash = Engine::Json::FindString(object, "hash");
    if (!fullVersion || !hash || Engine::Text::IsBlank(*hash)) return false;
    if (!TryReadCount(object, "codeVersion", release.codeVersion)) return false;
    release.fullVersion = *fullVersion;
    release.hash = NormalizeReleaseHash(*hash);
    return true;
}

bool Reached(std::int32_t count, std::int32_t threshold) { return threshold >= 1 && count >= threshold; }

}  // namespace

std::string NormalizeReleaseHash(std::string_view hash) {
    return Engine::Text::ToLowerInvariant(Engine::Text::TrimView(hash));
}

bool SameRelease(const ReleaseIdentity& a, const ReleaseIdentity& b) {
    return a.codeVersion == b.codeVersion && a.hash == b.hash;
}

std::string FormatLaunchRecord(const LaunchRecord& record) {
    nlohmann::json json = ReleaseJson(record.release);
    json["id"] = record.id;
    json["state"] = StateName(record.state);
    return json.dump();
}

bool TryParseLaunchRecord(std::string_view text, LaunchRecord& record) {
    nlohmann::json json;
    if (!Engine::Json::TryParse(text, json) || !json.is_object()) return false;
    LaunchRecord read;
    const std::string* id = Engine::Json::FindString(json, "id");
    const std::string* state = Engine::Json::FindString(json, "state");
    if (!id || Engine::Text::IsBlank(*id) || !state || !TryStateFromName(*state, read.state)) return false;
    if (!TryReadRelease(json, read.release)) return false;
    read.id = *id;
    record = std::move(read);
    return true;
}

std::string CrashNotePrefix(std::string_view launchId) { return "crashed " + std::string(launchId) + " signal "; }

bool CrashNoteNames(std::string_view note, std::string_view launchId) {
    const std::string prefix = CrashNotePrefix(launchId);
    if (!note.starts_with(prefix)) return false;
    note.remove_prefix(prefix.size());
    return !note.empty() && note.front() >= '0' && note.front() <= '9';
}

LaunchEnd ClassifyLaunchEnd(const LaunchRecord& record, std::string_view crashNote) {
    switch (record.state) {
        case LaunchState::Healthy: return LaunchEnd::Healthy;
        case LaunchState::EntryFailed: return LaunchEnd::EntryFailed;
        case LaunchState::Quit: return LaunchEnd::Quit;
        case LaunchState::Pending: break;
    }
    return CrashNoteNames(crashNote, record.id) ? LaunchEnd::Crashed : LaunchEnd::Unrecorded;
}

std::string FormatReleaseRows(const std::vector<ReleaseRow>& rows) {
    nlohmann::json list = nlohmann::json::array();
    for (const ReleaseRow& row : rows) {
        nlohmann::json json = ReleaseJson(row.release);
        json["entryFailures"] = row.entryFailures;
        json["crashes"] = row.crashes;
        json["unrecordedEnds"] = row.unrecordedEnds;
        json["setAside"] = row.setAside;
        list.push_back(std::move(json));
    }
    return list.dump();
}

bool TryParseReleaseRows(std::string_view text, std::vector<ReleaseRow>& rows) {
    nlohmann::json json;
    if (!Engine::Json::TryParse(text, json) || !json.is_array()) return false;
    std::vector<ReleaseRow> read;
    for (const nlohmann::json& item : json) {
        if (!item.is_object()) return false;
        ReleaseRow row;
        if (!TryReadRelease(item, row.release) || !TryReadCount(item, "entryFailures", row.entryFailures) ||
            !TryReadCount(item, "crashes", row.crashes) || !TryReadCount(item, "unrecordedEnds", row.unrecordedEnds))
            return false;
        const nlohmann::json* setAside = Engine::Json::FindMember(item, "setAside");
        if (!setAside || !setAside->is_boolean()) return false;
        row.setAside = setAside->get<bool>();
        read.push_back(std::move(row));
    }
    rows = std::move(read);
    return true;
}

void ApplyLaunchEnd(std::vector<ReleaseRow>& rows, const ReleaseIdentity& release, LaunchEnd end,
                    const RollbackThresholds& thresholds) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const ReleaseRow& row) { return SameRelease(row.release, release); });
    if (it == rows.end()) {
        if (end == LaunchEnd::Healthy || end == LaunchEnd::Quit) return;
        rows.push_back(ReleaseRow{release});
        it = std::prev(rows.end());
    }
    ReleaseRow& row = *it;
    // A set-aside release is never launched again; a stray record of it changes nothing.
    if (!row.setAside) {
        switch (end) {
            case LaunchEnd::Healthy: row.entryFailures = row.crashes = row.unrecordedEnds = 0; break;
            case LaunchEnd::Quit: break;
            case LaunchEnd::EntryFailed: ++row.entryFailures; break;
            case LaunchEnd::Crashed: ++row.crashes; break;
            case LaunchEnd::Unrecorded: ++row.unrecordedEnds; break;
        }
        row.setAside = Reached(row.entryFailures, thresholds.entryFailures) || Reached(row.crashes, thresholds.crashes) ||
                       Reached(row.unrecordedEnds, thresholds.unrecordedEnds);
    }
    std::erase_if(rows, [](const ReleaseRow& r) { return !r.setAside && r.FailedLaunches() == 0; });
    const auto setAsideCount = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const ReleaseRow& r) { return r.setAside; }));
    for (std::size_t excess = setAsideCount > MaxSetAsideRows ? setAsideCount - MaxSetAsideRows : 0; excess > 0; --excess)
        rows.erase(std::find_if(rows.begin(), rows.end(), [](const ReleaseRow& r) { return r.setAside; }));
}

const ReleaseRow* FindSetAside(const std::vector<ReleaseRow>& rows, const ReleaseIdentity& release) {
    for (const ReleaseRow& row : rows)
        if (row.setAside && SameRelease(row.release, release)) return &row;
    return nullptr;
}

std::string RollbackReason(const ReleaseRow& row) {
    return row.release.fullVersion + " 已连续 " + std::to_string(row.FailedLaunches()) + " 次启动失败，已停用";
}

}  // namespace Velmo::AOT::Internal
