#include "analytics/Runtime/Internal/HttpSendState.h"

#include <vector>

namespace RuRoviVevuzivad::Analytics::Internal {

namespace {

std::vector<std::weak_ptr<HttpSendState>>& Pending() {
    static std::vector<std::weak_ptr<HttpSendState>> pending;
    return pending;
}

}  // namespace

// The per-frame watcher arrives with the engine's object layer; until then sends stay pending.
void WatchHttpSend(const std::shared_ptr<HttpSendState>& state) { Pending().push_back(state); }

}  // namespace RuRoviVevuzivad::Analytics::Internal
