// A client with the HTTP sink and the file store against a loopback ingest service that
// acknowledges per event and misbehaves on purpose; the client is disposed and rebuilt on the same
// folder midway. Nothing may be lost silently: every tracked event ends acknowledged exactly once
// by event id, or counted as dropped.
#include "analytics/Runtime/AnalyticsClient.h"

#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"
#include "tests/analytics/Support/QueueStoreSupport.h"
#include "analytics/Runtime/Sink/HttpAnalyticsSink.h"

#include "Engine/Core/Application.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace RuRoviVevuzivad::Analytics;
using Engine::Testing::LoopbackRequest;
using Engine::Testing::LoopbackResponse;
using Engine::Testing::LoopbackServer;
using Engine::Testing::TempDir;

namespace {

// The ingest service: remembers every event id it has settled, answers a repeat as "duplicate"
// (or "rejected" again), and turns some requests into faults by their arrival number.
class IngestService {
public:
    explicit IngestService(LoopbackServer& server) {
        server.Post("/v1/ingest", [this](const LoopbackRequest& request, LoopbackResponse& response) {
            Handle(request, response);
        });
    }

    std::map<std::string, int> AcceptedCounts() const {
        std::lock_guard lock(_m);
        return _accepted;
    }
    std::size_t RejectedCount() const {
        std::lock_guard lock(_m);
        return _rejected.size();
    }
    std::map<int, int> Faults() const {
        std::lock_guard lock(_m);
        return _faults;
    }
    bool KeyWasAlwaysSent() const {
        std::lock_guard lock(_m);
        return _keyAlwaysSent;
    }

private:
    void Handle(const LoopbackRequest& request, LoopbackResponse& response) {
        std::lock_guard lock(_m);
        int number = ++_requests;
        _keyAlwaysSent = _keyAlwaysSent && request.Header("X-Project-Key") == "secret" &&
                         request.Header("X-Analytics-Protocol") == "2";
        // Every fourth request misbehaves, cycling through the faults.
        if (number % 4 == 2) {
            int fault = FaultCycle[(number / 4) % std::size(FaultCycle)];
            ++_faults[fault];
            if (fault == 0) {
                response.dropConnection = true;
            } else {
                response.status = fault;
                if (fault == 503 || fault == 429) response.SetHeader("Retry-After", "1");
            }
            return;
        }
        nlohmann::json body = nlohmann::json::parse(request.body);
        nlohmann::json results = nlohmann::json::array();
        int index = 0;
        for (const auto& ev : body.at("events")) {
            std::string id = ev.at("event_id").get<std::string>();
            nlohmann::json item = {{"index", index++}, {"event_id", id}};
            const auto& props = ev.at("props");
            bool reject = props.contains("seq") && props.at("seq").get<std::int64_t>() % 17 == 5;
            if (reject) {
                item["status"] = "rejected";
                item["code"] = "schema_invalid";
                _rejected.insert(id);
            } else if (_accepted.count(id)) {
                item["status"] = "duplicate";
            } else {
                item["status"] = "accepted";
                _accepted[id] = 1;
            }
            results.push_back(item);
        }
        // Acknowledgements may come in any order.
        std::reverse(results.begin(), results.end());
        response.status = 200;
        response.contentType = "application/json";
        response.body = nlohmann::json{{"results", results}}.dump();
    }

    static constexpr int FaultCycle[] = {503, 413, 429, 0};
    mutable std::mutex _m;
    int _requests = 0;
    bool _keyAlwaysSent = true;
    std::map<std::string, int> _accepted;
    std::set<std::string> _rejected;
    std::map<int, int> _faults;
};

AnalyticsConfig EndToEndConfig(const std::string& endpoint) {
    AnalyticsConfig config;
    config.ProjectId = "proj";
    config.Environment = "e2e";
    config.Endpoint = endpoint + "/";
    config.ProjectKey = "secret";
    config.BatchSize = 8;
    config.BatchIntervalSeconds = 0.5f;
    config.SessionHeartbeatSeconds = 0;
    config.HttpTimeoutSeconds = 5;
    return config;
}

// One frame: the client's tick with generous frame time (so back-offs pass quickly), then the
// engine frame that polls the web requests and delivers their completions.
void Frame(AnalyticsClient& client) {
    client.Tick(0.05f);
    Engine::Application::RunFrame(0.05f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(AnalyticsClientEndToEnd, EveryEventIsAcknowledgedOnceOrCountedAsDropped) {
    Engine::Application::UseManualClock();
    Engine::Application::RunStartup();
    LoopbackServer server;
    IngestService ingest(server);
    TempDir dir;
    const std::string folder = dir.File("queue");
    const AnalyticsConfig config = EndToEndConfig(server.BaseUrl());

    int tracked = 0;
    int dropped = 0;
    auto track = [&](AnalyticsClient& client, int seq) {
        AnalyticsProperties props;
        props.Set("seq", seq);
        ASSERT_TRUE(client.TryTrack("e2e_event", &props)) << client.LastError().value_or("");
        ++tracked;
    };

    auto first = std::make_unique<AnalyticsClient>(config, "anon-e2e", "1.0.0", "android",
                                                   std::make_shared<HttpAnalyticsSink>(config), Testing::OpenStoreWhenFree(folder));
    ++tracked;  // session_start
    for (int seq = 0; seq < 60; ++seq) {
        track(*first, seq);
        Frame(*first);
    }
    // Disposed with whatever is in flight or backing off; its queue stays on disk.
    const int carried = first->Buffer().PendingCount();
    ASSERT_GT(carried, 0);
    first->Dispose();
    ++tracked;  // session_end
    dropped += first->Buffer().DroppedCount();
    first.reset();

    auto second = std::make_unique<AnalyticsClient>(config, "anon-e2e", "1.0.0", "android",
                                                    std::make_shared<HttpAnalyticsSink>(config), Testing::OpenStoreWhenFree(folder));
    ++tracked;  // session_start
    EXPECT_EQ(second->Buffer().PendingCount(), carried + 2);  // replayed, with session_end and session_start
    for (int seq = 60; seq < 120; ++seq) {
        track(*second, seq);
        Frame(*second);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((second->Buffer().PendingCount() > 0 || second->Buffer().IsSending()) &&
           std::chrono::steady_clock::now() < deadline)
        Frame(*second);
    ASSERT_EQ(second->Buffer().PendingCount(), 0) << second->Buffer().LastError().value_or("");
    ASSERT_NE(second->Buffer().State(), AnalyticsBufferState::Paused);
    dropped += second->Buffer().DroppedCount();

    auto accepted = ingest.AcceptedCounts();
    for (const auto& [id, count] : accepted) EXPECT_EQ(count, 1) << id;
    EXPECT_EQ(static_cast<int>(accepted.size()) + dropped, tracked);
    EXPECT_GT(ingest.RejectedCount(), 0u);
    EXPECT_GT(second->Buffer().RetryCount(), 0);
    auto faults = ingest.Faults();
    for (int fault : {503, 413, 429, 0}) EXPECT_GT(faults[fault], 0) << "fault " << fault << " never injected";
    EXPECT_TRUE(ingest.KeyWasAlwaysSent());
    second->Dispose();
}
