/*
 * Forwards static analytics calls to the subsystem that SubsystemManager currently holds, and
 * remembers configuration, sink and identity in one shared pending store. Setters write that store
 * first and then update a subsystem if there is one; the accessors in AnalyticsFacadeAccess let
 * internal code read the stored values. Events and flushes are not stored here: without a
 * subsystem they are dropped.
 */
#include "analytics/Runtime/Analytics.h"

#include "analytics/Runtime/AnalyticsLaunch.h"
#include "analytics/Runtime/AnalyticsSubsystem.h"
#include "analytics/Runtime/Internal/AnalyticsFacadeAccess.h"
#include "analytics/Runtime/Internal/AnalyticsSubsystemAccess.h"

#include "subsystem/Runtime/SubsystemManager.h"

namespace RuRoviVevuzivad::Analytics {

using Internal::AnalyticsSubsystemAccess;

namespace {

struct PendingValues {
    std::optional<AnalyticsConfig> config;
    std::shared_ptr<IAnalyticsSink> sink;
    // Unset means Identify has not been called since the last reset; an empty string means
    // identified as nobody, for example after Logout.
    std::optional<std::string> userId;
    std::optional<std::string> displayName;
};

PendingValues& Pending() {
    // Created on first use, so it does not depend on the initialization order of statics in other
    // files.
    static PendingValues values;
    return values;
}

}  // namespace

const std::optional<AnalyticsConfig>& Internal::AnalyticsFacadeAccess::PendingConfig() { return Pending().config; }
const std::shared_ptr<IAnalyticsSink>& Internal::AnalyticsFacadeAccess::PendingSink() { return Pending().sink; }
const std::optional<std::string>& Internal::AnalyticsFacadeAccess::PendingUserId() { return Pending().userId; }
const std::optional<std::string>& Internal::AnalyticsFacadeAccess::PendingDisplayName() {
    return Pending().displayName;
}

ENGINE_STARTUP_HOOK(Analytics, ResetStatics, StartupStage::Registration);

void Analytics::ResetStatics() {
    // Assigns in place, so references handed out by the accessors stay bound but now see empty
    // values. Anything set before this hook runs is lost.
    Pending() = PendingValues{};
    AnalyticsLaunch::Reset();
}

bool Analytics::TryGet(AnalyticsSubsystem*& subsystem) { return Subsystem::SubsystemManager::TryGet(subsystem); }

bool Analytics::IsReady() {
    AnalyticsSubsystem* subsystem = nullptr;
    return TryGet(subsystem) && subsystem->IsReady();
}

// Every setter stores its value before looking the subsystem up, so nothing is lost while the
// subsystem does not exist yet.
void Analytics::Initialize(const AnalyticsConfig* config) {
    // Keeps a copy, so the caller may change or free its config afterwards. Null erases the stored
    // config and is passed on to an existing subsystem as null.
    Pending().config = config ? std::optional<AnalyticsConfig>(config->Copy()) : std::nullopt;
    AnalyticsSubsystem* subsystem = nullptr;
    if (TryGet(subsystem)) {
        const auto& pending = Pending().config;
        AnalyticsSubsystemAccess::ApplyConfig(*subsystem, pending ? &*pending : nullptr);
    }
}

void Analytics::SetSink(std::shared_ptr<IAnalyticsSink> sink) {
    // A null sink is ignored and does not clear the stored one.
    if (!sink) return;
    // Has to be a copy: sink is still needed for the move further down.
    Pending().sink = sink;
    AnalyticsSubsystem* subsystem = nullptr;
    if (!TryGet(subsystem)) return;
    // With a client the sink is swapped directly. Without one the stored config is applied again,
    // by which time the new sink is already pending; with no config either, the sink just waits in
    // the store.
    if (AnalyticsSubsystemAccess::Client(*subsystem))
        AnalyticsSubsystemAccess::SetSink(*subsystem, std::move(sink));
    else if (const auto& pending = Pending().config)
        AnalyticsSubsystemAccess::ApplyConfig(*subsystem, &*pending);
}

void Analytics::Identify(const std::optional<std::string>& userId, const std::optional<std::string>& displayName) {
    // A missing user id is stored as "", while a missing display name stays unset.
    Pending().userId = userId.value_or("");
    Pending().displayName = displayName;
    AnalyticsSubsystem* subsystem = nullptr;
    // Without a client the identity is only stored, even though the subsystem exists.
    if (TryGet(subsystem) && AnalyticsSubsystemAccess::Client(*subsystem))
        AnalyticsSubsystemAccess::Identify(*subsystem, *Pending().userId, displayName);
}

// Goes through Identify, so the pending identity is overwritten too and the earlier user does not
// remain in the store.
void Analytics::Logout() { Identify(std::string(), std::nullopt); }

bool Analytics::TryTrack(std::string_view name, const AnalyticsProperties* props, std::int32_t eventVersion) {
    AnalyticsSubsystem* subsystem = nullptr;
    // The && guards the pointer, which is used only after TryGet succeeds; false also covers the
    // case of no subsystem.
    return TryGet(subsystem) && subsystem->TryTrack(name, props, eventVersion);
}

void Analytics::Track(std::string_view name, const AnalyticsProperties* props, std::int32_t eventVersion) {
    // Discards the result, so a caller that must know whether the event was accepted needs
    // TryTrack.
    TryTrack(name, props, eventVersion);
}

bool Analytics::TryTrackImmediate(std::string_view name, const AnalyticsProperties* props,
                                  std::int32_t eventVersion) {
    AnalyticsSubsystem* subsystem = nullptr;
    return TryGet(subsystem) && subsystem->TryTrackImmediate(name, props, eventVersion);
}

void Analytics::TrackImmediate(std::string_view name, const AnalyticsProperties* props, std::int32_t eventVersion) {
    TryTrackImmediate(name, props, eventVersion);
}

void Analytics::Flush() {
    AnalyticsSubsystem* subsystem = nullptr;
    if (TryGet(subsystem)) subsystem->Flush();
}

}  // namespace RuRoviVevuzivad::Analytics
