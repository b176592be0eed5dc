// Shared set-up of the telemetry tests: a persistent data folder of its own, the manual clock, and
// a loopback ingest service under "/analytics" that acknowledges every event and keeps each one
// once, in arrival order. The game's client is pointed at it before anything builds a client.
#pragma once

#include "Scripts/AOT/Analytics/GameAnalytics.h"
#include "Scripts/AOT/Analytics/Internal/GameAnalyticsSettings.h"

#include "Engine/Core/Application.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Velmo::Testing {

inline constexpr const char* TestProjectKey = "0123456789abcdef01234567.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class IngestService {
public:
    explicit IngestService(Engine::Testing::LoopbackServer& server) {
        server.Post("/analytics/v1/ingest", [this](const auto& request, auto& response) {
            nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body);
            nlohmann::ordered_json results = nlohmann::ordered_json::array();
            std::lock_guard lock(_m);
            int index = 0;
            for (const auto& ev : body.at("events")) {
                const std::string id = ev.at("event_id").get<std::string>();
                results.push_back({{"index", index++}, {"event_id", id}, {"status", "accepted"}});
                if (_ids.insert(id).second) _events.push_back(ev);
            }
            response.contentType = "application/json";
            response.body = nlohmann::ordered_json{{"results", results}}.dump();
        });
    }

    std::vector<nlohmann::ordered_json> Events() const {
        std::lock_guard lock(_m);
        return _events;
    }
    std::vector<nlohmann::ordered_json> Named(const std::string& name) const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& ev : Events())
            if (ev.at("name") == name) out.push_back(ev);
        return out;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& ev : Events()) out.push_back(ev.at("name").get<std::string>());
        return out;
    }

private:
    mutable std::mutex _m;
    std::set<std::string> _ids;
    std::vector<nlohmann::ordered_json> _events;
};

class TelemetryTest : public ::testing::Test {
protected:
    TelemetryTest() : _ingest(_server) {}

    void SetUp() override {
        Engine::Application::UseManualClock();
        Engine::Application::SetPersistentDataFolder(_dir.Path());
        Internal::GameAnalyticsSettings::OverrideForTests(_server.Url("/analytics"), TestProjectKey);
    }
    void TearDown() override { GameAnalytics::Shutdown(); }

    // Frames without time passing, until the queue is delivered (or five seconds of real time).
    void Settle() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            auto* client = GameAnalytics::Client();
            if (!client) return;
            if (client->Buffer().PendingCount() == 0 && !client->Buffer().IsSending()) {
                client->Tick(0.0f);  // an empty queue ends the flush request
                return;
            }
            client->Buffer().Flush();
            Engine::Application::RunFrame(0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "queue not delivered";
    }

    // Frames without time passing until cond holds (or five seconds of real time).
    static bool FramesUntil(const std::function<bool()>& cond) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!cond()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            Engine::Application::RunFrame(0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    static nlohmann::ordered_json Props(const nlohmann::ordered_json& ev) { return ev.at("props"); }
    // Property keys in their wire order.
    static std::vector<std::string> Keys(const nlohmann::ordered_json& ev) {
        std::vector<std::string> keys;
        for (const auto& item : ev.at("props").items()) keys.push_back(item.key());
        return keys;
    }

    Engine::Testing::TempDir _dir;
    Engine::Testing::LoopbackServer _server;
    IngestService _ingest;
};

}  // namespace Velmo::Testing
