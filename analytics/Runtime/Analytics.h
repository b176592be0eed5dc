// The analytics facade: the static way for game code to run the game's one analytics client,
// owned by AnalyticsSubsystem. Callable at any time, also before the subsystem framework has
// created the subsystem: the configuration, a custom sink and the identity are kept here and
// replayed when the subsystem comes into being or is reconfigured. Nothing is thrown to callers;
// without subsystem or client the track calls answer false and the others do nothing (a missing
// subsystem is logged by the framework's lookup). Main thread only.
#pragma once

#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsProperties.h"
#include "analytics/Runtime/Sink/IAnalyticsSink.h"

#include "Engine/Core/Application.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsSubsystem;
namespace Internal {
struct AnalyticsFacadeAccess;
}

class Analytics final {
public:
    Analytics() = delete;

    // The subsystem, or null and false (the lookup logs its not-found warning).
    static bool TryGet(AnalyticsSubsystem*& subsystem);
    // Subsystem found, client present and ready.
    static bool IsReady();

    // Keeps a copy of config (null clears it) and, when the subsystem exists, rebuilds its client
    // from it; the old client is disposed first. Failures land in the subsystem's ConfigurationError.
    static void Initialize(const AnalyticsConfig* config);
    static void Initialize(const AnalyticsConfig& config) { Initialize(&config); }
    // A custom sink in place of the HTTP one; null does nothing. A running client switches to it;
    // without a client a pending configuration is applied again. The caller keeps its share.
    static void SetSink(std::shared_ptr<IAnalyticsSink> sink);
    // Absent userId is stored as "" (anonymous); replayed into every client built later.
    static void Identify(const std::optional<std::string>& userId,
                         const std::optional<std::string>& displayName = std::nullopt);
    static void Logout();

    static bool TryTrack(std::string_view name, const AnalyticsProperties* props = nullptr,
                         std::int32_t eventVersion = 1);
    static void Track(std::string_view name, const AnalyticsProperties* props = nullptr, std::int32_t eventVersion = 1);
    // Tracks, then flushes when the event was taken.
    static bool TryTrackImmediate(std::string_view name, const AnalyticsProperties* props = nullptr,
                                  std::int32_t eventVersion = 1);
    static void TrackImmediate(std::string_view name, const AnalyticsProperties* props = nullptr,
                               std::int32_t eventVersion = 1);
    static void Flush();

private:
    friend struct Internal::AnalyticsFacadeAccess;

    // Registration stage: forgets the pending values and renews the launch id.
    ENGINE_STARTUP_HOOK_DECL(ResetStatics);
};

}  // namespace RuRoviVevuzivad::Analytics
