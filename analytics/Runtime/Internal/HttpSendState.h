// One HTTP send in flight and the per-frame watcher that notices when it finishes.
// The sink owns the state; the watcher holds it weakly, so a cancelled or destroyed sink's
// request is simply forgotten. The watcher is a hidden component on an object that survives
// scene loads, created on first use (and again if something destroyed it). Main thread only.
#pragma once

#include "analytics/Runtime/AnalyticsEvent.h"
#include "analytics/Runtime/Sink/IAnalyticsSink.h"

#include "Engine/Net/WebRequest.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace RuRoviVevuzivad::Analytics::Internal {

struct HttpSendState {
    std::unique_ptr<Engine::WebRequest> Request;
    AnalyticsEventList Batch;
    AnalyticsDeliveryCallback Callback;
    // Runs once, in the frame that finds the request done.
    std::function<void()> OnDone;
};

// Watches the state until its request is done, then calls OnDone during a frame's updates.
void WatchHttpSend(const std::shared_ptr<HttpSendState>& state);

}  // namespace RuRoviVevuzivad::Analytics::Internal
