// Engine::Event<Args...>: a multicast event called in subscription order.
// Subscribe hands back a token; Unsubscribe(token) removes that handler. A handler may subscribe or
// unsubscribe (itself or others) while the event is being raised: removed handlers are not called
// again, added ones are called from the next Invoke. Not thread-safe: main thread unless a type says
// otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Engine {

using EventToken = std::uint64_t;

template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    EventToken Subscribe(Handler handler) {
        EventToken token = ++_lastToken;
        _slots.push_back(std::make_shared<Slot>(Slot{token, std::move(handler), true}));
        return token;
    }

    bool Unsubscribe(EventToken token) {
        for (auto it = _slots.begin(); it != _slots.end(); ++it) {
            if ((*it)->token == token) {
                (*it)->alive = false;
                _slots.erase(it);
                return true;
            }
        }
        return false;
    }

    void Clear() {
        for (auto& s : _slots) s->alive = false;
        _slots.clear();
    }

    // Calls every handler subscribed when the call began; exceptions from a handler propagate.
    void Invoke(Args... args) const {
        if (_slots.empty()) return;
        auto snapshot = _slots;
        for (auto& slot : snapshot)
            if (slot->alive) slot->handler(args...);
    }

    std::size_t Count() const noexcept { return _slots.size(); }
    bool Empty() const noexcept { return _slots.empty(); }

private:
    struct Slot {
        EventToken token;
        Handler handler;
        bool alive;
    };
    std::vector<std::shared_ptr<Slot>> _slots;
    EventToken _lastToken = 0;
};

}  // namespace Engine
