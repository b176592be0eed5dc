// The subsystem's library-internal operations, for the facade, the lifecycle hook and tests.
#pragma once

#include "analytics/Runtime/AnalyticsSubsystem.h"

namespace RuRoviVevuzivad::Analytics::Internal {

// Hands each call straight to the subsystem member of the same name and adds no check of its own.
// The subsystem comes by reference, so a caller holding a pointer tests it first, as the lifecycle
// hook does with its owner; ApplyConfig's config may be passed as null.
struct AnalyticsSubsystemAccess {
    static AnalyticsClient* Client(const AnalyticsSubsystem& s) { return s.Client(); }
    static bool Identify(AnalyticsSubsystem& s, std::string_view userId, const std::optional<std::string>& displayName) {
        return s.Identify(userId, displayName);
    }
    static void SetSink(AnalyticsSubsystem& s, std::shared_ptr<IAnalyticsSink> sink) { s.SetSink(std::move(sink)); }
    static void ApplyConfig(AnalyticsSubsystem& s, const AnalyticsConfig* config) { s.ApplyConfig(config); }
    static void HandleApplicationPause(AnalyticsSubsystem& s, bool paused) { s.HandleApplicationPause(paused); }
    static void HandleApplicationQuit(AnalyticsSubsystem& s) { s.HandleApplicationQuit(); }
};

}  // namespace RuRoviVevuzivad::Analytics::Internal
