/*
 * Polls HTTP sends once per frame from a list of weak pointers that WatchHttpSend fills and the
 * watcher's Update empties. A send leaves the list when its request is done, its state has expired
 * or its request is gone.
 */
#include "analytics/Runtime/Internal/HttpSendState.h"

#include "Engine/Objects/Component.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/Object.h"

#include <vector>

namespace RuRoviVevuzivad::Analytics::Internal {

namespace {

std::vector<std::weak_ptr<HttpSendState>>& Pending() {
    static std::vector<std::weak_ptr<HttpSendState>> pending;
    return pending;
}

class HttpSendWatcher final : public Engine::Component {
protected:
    void Update() override {
        // Completions may start new sends (which append) or cancel others (which expire), so work
        // on a snapshot and keep what is still waiting.
        std::vector<std::weak_ptr<HttpSendState>> snapshot;
        snapshot.swap(Pending());
        std::vector<std::weak_ptr<HttpSendState>> waiting;
        for (auto& weak : snapshot) {
            std::shared_ptr<HttpSendState> state = weak.lock();
            if (!state || !state->Request) continue;
            if (!state->Request->IsDone()) {
                waiting.push_back(std::move(weak));
                continue;
            }
            // OnDone is moved to a local before the call, so the callback may replace or clear the
            // member while it runs. The locked pointer keeps the state alive until the callback
            // returns.
            if (auto done = std::move(state->OnDone)) done();
        }
        auto& pending = Pending();
        // Sends still waiting go in front of those the callbacks have just appended, which keeps
        // the list in starting order.
        pending.insert(pending.begin(), waiting.begin(), waiting.end());
    }
};

Engine::ObjectRef<HttpSendWatcher>& Watcher() {
    static Engine::ObjectRef<HttpSendWatcher> watcher;
    return watcher;
}

}  // namespace

void WatchHttpSend(const std::shared_ptr<HttpSendState>& state) {
    if (!Watcher()) {
        Engine::Entity* host = Engine::Entity::Create("[Analytics] HTTP sink");
        host->SetFlags(Engine::ObjectFlags::HiddenAndNeverSaved);
        Engine::KeepAcrossSceneLoads(host);
        Watcher() = host->AddComponent<HttpSendWatcher>();
    }
    Pending().push_back(state);
}

}  // namespace RuRoviVevuzivad::Analytics::Internal
