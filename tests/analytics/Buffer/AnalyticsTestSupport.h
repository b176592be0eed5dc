// Shared fixtures of the buffer, store and client tests: a valid configuration, event factories,
// a settable time source and stores that fail or stay busy on purpose.
#pragma once

#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsEvent.h"
#include "analytics/Runtime/AnalyticsJson.h"
#include "analytics/Runtime/AnalyticsProperties.h"
#include "analytics/Runtime/Buffer/IAnalyticsQueueStore.h"

#include "Engine/Util/DateTime.h"
#include "Engine/Util/Exception.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace RuRoviVevuzivad::Analytics::Testing {

inline AnalyticsConfig TestConfig() {
    AnalyticsConfig config;
    config.ProjectId = "proj";
    config.Environment = "test";
    config.Channel = "store";
    return config;
}

// 2026-01-10T12:00:00.000Z: far from any clock edge.
inline Engine::DateTime BaseTime() { return Engine::DateTime::FromUnixMilliseconds(1768046400000); }

// A time source the test moves by hand.
struct ManualUtc {
    std::shared_ptr<Engine::DateTime> now = std::make_shared<Engine::DateTime>(BaseTime());
    std::function<Engine::DateTime()> Source() const {
        auto n = now;
        return [n] { return *n; };
    }
    void AdvanceSeconds(double s) { *now = now->AddMilliseconds(static_cast<std::int64_t>(s * 1000)); }
};

inline AnalyticsEventPtr MakeEvent(const std::string& name, Engine::DateTime at = BaseTime(),
                                   const AnalyticsProperties* props = nullptr,
                                   const AnalyticsConfig& config = TestConfig()) {
    return AnalyticsEvent::Create(config, name, 1, props, "s-1", "", "anon-1", "1.0.0", "android", at);
}

// An event whose JSON form is exactly `bytes` long; the padding is spread over text properties
// "p0", "p1", ... of at most 2048 bytes each (the text rule's limit).
inline AnalyticsEventPtr MakeEventOfSize(int bytes, const std::string& name = "sized",
                                         Engine::DateTime at = BaseTime()) {
    for (int pads = 1; pads <= 32; ++pads) {
        AnalyticsProperties probe;
        for (int i = 0; i < pads; ++i) probe.Set("p" + std::to_string(i), std::string());
        int base = static_cast<int>(AnalyticsJson::SerializeEvent(*MakeEvent(name, at, &probe)).size());
        int need = bytes - base;
        if (need < 0) throw std::invalid_argument("event size below the smallest padded event");
        if (need > pads * 2048) continue;
        AnalyticsProperties props;
        for (int i = 0; i < pads; ++i) {
            int share = need / pads + (i < need % pads ? 1 : 0);
            props.Set("p" + std::to_string(i), std::string(static_cast<std::size_t>(share), 'x'));
        }
        return MakeEvent(name, at, &props);
    }
    throw std::invalid_argument("event size too large to pad");
}

inline std::vector<std::string> Names(const AnalyticsEventList& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e->Name().value_or("<null>"));
    return out;
}

// A store whose Save throws, or whose LastError and Flush answer as told.
class ScriptedStore final : public IAnalyticsQueueStore {
public:
    AnalyticsEventList Stored;
    bool ThrowOnSave = false;
    bool ThrowOnLoad = false;
    bool FlushResult = true;
    std::optional<std::string> Error;
    int SaveCount = 0;
    int FlushCount = 0;
    int LastFlushTimeout = -1;
    bool Disposed = false;

    AnalyticsEventList Load() override {
        if (ThrowOnLoad) throw Engine::InvalidDataException("broken");
        return Stored;
    }
    void Save(const AnalyticsEventList& events) override {
        ++SaveCount;
        if (ThrowOnSave) throw Engine::IOException("disk full");
        Stored = events;
    }
    bool Flush(int timeoutMilliseconds) override {
        ++FlushCount;
        LastFlushTimeout = timeoutMilliseconds;
        return FlushResult;
    }
    std::optional<std::string> LastError() const override { return Error; }
    void Dispose() override { Disposed = true; }
};

}  // namespace RuRoviVevuzivad::Analytics::Testing
