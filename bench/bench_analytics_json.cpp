// Wire-format costs of the analytics library: writing one event (beside nlohmann::json's dump of
// the same content), validating a typical event, and reading back a stored list of 500 events.
#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsEvent.h"
#include "analytics/Runtime/AnalyticsJson.h"
#include "analytics/Runtime/AnalyticsProperties.h"
#include "analytics/Runtime/AnalyticsValidation.h"

#include "bench/BenchCompare.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace RuRoviVevuzivad::Analytics;

// One fixed instant is both the event's time and the time handed to Validate, so the gap between
// them stays zero however long a run takes.
const Engine::DateTime Now = Engine::DateTime::FromUnixMilliseconds(1767225600000);

AnalyticsConfig Config() {
    AnalyticsConfig c;
    c.ProjectId = "velmo";
    c.Environment = "prod";
    c.Channel = "store";
    return c;
}

AnalyticsProperties TenProps() {
    AnalyticsProperties p;
    // The values span integers, a float and a double, a flag, quotes that JSON must escape, two
    // three-byte UTF-8 characters, and a null, cast so that it has the type const char*.
    p.Set("level", 12)
        .Set("coins", std::int64_t{1234567})
        .Set("ratio", 0.75f)
        .Set("elapsed_s", 12.3456789)
        .Set("victory", true)
        .Set("map", "desert_canyon")
        .Set("weapon", "rail gun \"mk2\"")
        .Set("player_name", "\xE5\xB0\x8F\xE6\x98\x8E")
        .Set("kills", 7)
        .Set("note", static_cast<const char*>(nullptr));
    return p;
}

AnalyticsEventPtr TypicalEvent() {
    const AnalyticsProperties p = TenProps();
    return AnalyticsEvent::Create(Config(), "match_end", 1, &p, "3f2b1c8e-1d2a-4c5b-9e7f-0a1b2c3d4e5f", "user-42",
                                  "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", "1.4.2", "android", Now);
}

// Repeats TenProps by hand but copies the other fields from the event, so a change to TenProps
// must be made here too, or the two writers no longer handle equal content. ordered_json keeps
// keys in insertion order, where plain nlohmann::json would sort them.
nlohmann::ordered_json SameContentAsJson(const AnalyticsEvent& ev) {
    nlohmann::ordered_json props = nlohmann::ordered_json::object();
    props["level"] = 12;
    props["coins"] = std::int64_t{1234567};
    // The float widens to the double that nlohmann's JSON type stores. 0.75f does so exactly and
    // dumps as 0.75, while 0.1f would dump as 0.10000000149011612.
    props["ratio"] = 0.75f;
    props["elapsed_s"] = 12.3456789;
    props["victory"] = true;
    props["map"] = "desert_canyon";
    props["weapon"] = "rail gun \"mk2\"";
    props["player_name"] = "\xE5\xB0\x8F\xE6\x98\x8E";
    props["kills"] = 7;
    props["note"] = nullptr;
    nlohmann::ordered_json j;
    j["props"] = props;
    j["event_id"] = *ev.EventId();
    j["project_id"] = *ev.ProjectId();
    j["environment"] = *ev.Environment();
    j["name"] = *ev.Name();
    j["event_version"] = ev.EventVersion();
    j["occurred_at"] = *ev.Time();
    j["session_id"] = *ev.SessionId();
    j["user_id"] = *ev.UserId();
    j["anonymous_id"] = *ev.AnonymousId();
    j["app_version"] = *ev.AppVersion();
    j["platform"] = *ev.Platform();
    j["channel"] = *ev.Channel();
    j["sdk_version"] = *ev.SDKVersion();
    return j;
}

void SerializeEvent(benchmark::State& state) {
    const AnalyticsEventPtr ev = TypicalEvent();
    for (auto _ : state) {
        std::string json = AnalyticsJson::SerializeEvent(*ev);
        benchmark::DoNotOptimize(json);
    }
    // Serialises once more after the timed loop to learn the length; 1000 iterations of a 600-byte
    // event would count as 600000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(AnalyticsJson::SerializeEvent(*ev).size()));
}
BENCHMARK(SerializeEvent);

void NlohmannDumpEvent(benchmark::State& state) {
    // The event is a temporary that is released at the end of this statement; j owns copies of its
    // texts. Building the tree stays untimed, so the loop measures dump and the freeing of its
    // string.
    const nlohmann::ordered_json j = SameContentAsJson(*TypicalEvent());
    for (auto _ : state) {
        std::string json = j.dump();
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(j.dump().size()));
}
BENCHMARK(NlohmannDumpEvent);

void Validate(benchmark::State& state) {
    const AnalyticsEventPtr ev = TypicalEvent();
    const AnalyticsConfig config = Config();
    for (auto _ : state) {
        auto code = AnalyticsValidation::Validate(ev.get(), config, Now);
        benchmark::DoNotOptimize(code);
    }
}
BENCHMARK(Validate);

void DeserializeEvents500(benchmark::State& state) {
    AnalyticsEventList list;
    for (int i = 0; i < 500; ++i) list.push_back(TypicalEvent());
    const std::string json = AnalyticsJson::SerializeEvents(list);
    for (auto _ : state) {
        // The list is destroyed at the end of each iteration, so its teardown is timed along with
        // the parsing.
        AnalyticsEventList back = AnalyticsJson::DeserializeEvents(json);
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(json.size()));
}
BENCHMARK(DeserializeEvents500)->Unit(benchmark::kMicrosecond);

}  // namespace

VELMO_BENCH_MAIN_COMPARING({"SerializeEvent", "NlohmannDumpEvent"})
