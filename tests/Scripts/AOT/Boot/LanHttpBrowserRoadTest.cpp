// The web player's road of LanHttp, driven without a browser: a transport stands in for the page
// and records what the bridge script would be handed; results come back through the bridge object.
#include "Scripts/AOT/Boot/Internal/LanHttpBrowserRoad.h"

#include "Engine/Core/Application.h"
#include "Engine/Objects/Component.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Scripts/AOT/Boot/LanHttp.h"
#include "Scripts/AOT/Boot/LanHttpBridge.h"
#include "tests/Scripts/AOT/Boot/LanHttpOutcome.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using Engine::Application;
using Velmo::AOT::LanHttp;

namespace {

struct RoutineHost : Engine::Component {};

using Outcome = Velmo::AOT::Testing::LanHttpOutcome;

class LanHttpBrowserRoad : public ::testing::Test {
protected:
    void SetUp() override {
        Application::UseManualClock(true);
        Application::SetPlatform(Engine::Platform::WebPlayer);
        Application::SetPersistentDataFolder(_dir.Path());
        LanHttp::SetMaintBypassOverride("");
        LanHttp::SetEnableDedicatedServerApiFilter(false);
        _saved = Velmo::AOT::Internal::BrowserTransport();
        Velmo::AOT::Internal::BrowserTransport() = [this](const std::string& json) {
            _sent.push_back(nlohmann::json::parse(json));
            return _accept;
        };
        _host = Engine::Entity::Create("host")->AddComponent<RoutineHost>();
    }

    void TearDown() override {
        Velmo::AOT::Internal::BrowserTransport() = _saved;
        Application::ResetForTests();
        Application::SetPlatform(Engine::Platform::Android);
        Application::UseManualClock(false);
    }

    static LanHttp::DoneCallback Record(Outcome& outcome) { return outcome.Recorder(); }

    // One failure reported to the callback, with the body text that names it.
    static void ExpectFailedOnce(const Outcome& outcome, int status, const std::string& bodyPart) {
        ASSERT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.status, status);
        EXPECT_NE(outcome.body.find(bodyPart), std::string::npos) << outcome.body;
    }

    // What the page's script does with an answer.
    static void Answer(const nlohmann::json& result) {
        Engine::Entity* bridge = Engine::Entity::Find(LanHttp::BridgeObjectName);
        ASSERT_NE(bridge, nullptr);
        bridge->GetComponent<Velmo::AOT::LanHttpBridge>()->OnLanHttpResult(result.dump());
    }

    Engine::Testing::TempDir _dir;
    Velmo::AOT::Internal::LanHttpBrowserTransport _saved;
    std::vector<nlohmann::json> _sent;
    bool _accept = true;
    RoutineHost* _host = nullptr;
};

TEST_F(LanHttpBrowserRoad, RequestHandedToThePageCarriesMethodBodyHeadersAndTimeout) {
    LanHttp::SetMaintBypassOverride("  token-1  ");
    Outcome post, get;
    _host->StartRoutine(LanHttp::Request("http://api.test/api/v1/rooms", " post ", std::nullopt, Record(post), 0));
    _host->StartRoutine(LanHttp::Request("http://api.test/api/v1/me", "GET", std::string("{\"x\":1}"), Record(get), 7));
    ASSERT_EQ(_sent.size(), 2u);

    const nlohmann::json& p = _sent[0];
    EXPECT_EQ(p["method"], "POST");
    EXPECT_EQ(p["url"], "http://api.test/api/v1/rooms");
    EXPECT_EQ(p["body"], "");
    EXPECT_EQ(p["timeoutSeconds"], 1);  // at least one second, as the engine transport
    EXPECT_EQ(p["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(p["headers"][std::string(LanHttp::MaintBypassHeader)], "token-1");

    const nlohmann::json& g = _sent[1];
    EXPECT_EQ(g["method"], "GET");
    EXPECT_TRUE(g["body"].is_null());  // a GET never carries the body text
    EXPECT_FALSE(g["headers"].contains("Content-Type"));
    EXPECT_EQ(g["timeoutSeconds"], 7);
    EXPECT_NE(p["id"], g["id"]);
    EXPECT_EQ(post.calls + get.calls, 0);  // both wait for the page
}

TEST_F(LanHttpBrowserRoad, AnswerThroughTheBridgeFollowsTheStatusRules) {
    struct Case {
        const char* name;
        nlohmann::json result;  // without id
        bool ok;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"success", {{"ok", 1}, {"status", 200}, {"body", "pong"}}, true, 200, "pong"},
        {"success without body", {{"ok", 1}, {"status", 204}}, true, 204, ""},
        {"error with body", {{"ok", 0}, {"status", 503}, {"body", "{\"e\":1}"}}, false, 503, "{\"e\":1}"},
        {"error without body", {{"ok", 0}, {"status", 404}, {"body", ""}}, false, 404, "HTTP 404"},
        {"no response", {{"ok", 0}, {"status", 0}, {"body", "TypeError: Failed to fetch"}}, false, 0,
         "TypeError: Failed to fetch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        _host->StartRoutine(LanHttp::Get("http://api.test/api/v1/ping", Record(outcome)));
        ASSERT_FALSE(_sent.empty());
        nlohmann::json result = c.result;
        result["id"] = _sent.back()["id"];
        Answer(result);
        EXPECT_EQ(outcome.calls, 0);  // the routine sees it on its next step
        Application::RunFrames(2);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.body, c.body);
    }
}

TEST_F(LanHttpBrowserRoad, AnswerPastTheBoundFailsLikeTheEngineTransport) {
    Outcome outcome;
    _host->StartRoutine(LanHttp::Get("http://api.test/api/v1/big", Record(outcome)));
    Answer({{"id", _sent.back()["id"]},
            {"ok", 1},
            {"status", 200},
            {"body", std::string(LanHttp::MaxAnswerBytes + 1, 'x')}});
    Application::RunFrames(2);
    ExpectFailedOnce(outcome, 200, "larger than the limit");
}

TEST_F(LanHttpBrowserRoad, PageThatNeverAnswersEndsInATimeoutNotAHang) {
    Outcome outcome;
    _host->StartRoutine(LanHttp::Get("http://api.test/api/v1/slow", Record(outcome), 2));
    Application::RunFrame(1.0f);
    EXPECT_EQ(outcome.calls, 0);
    for (int i = 0; i < 10 && outcome.calls == 0; ++i) Application::RunFrame(1.0f);
    ExpectFailedOnce(outcome, 0, "Request timeout");
    EXPECT_EQ(outcome.body, "Request timeout");
    // A late answer for the abandoned id is ignored.
    Answer({{"id", _sent.back()["id"]}, {"ok", 1}, {"status", 200}, {"body", "late"}});
    Application::RunFrames(2);
    EXPECT_EQ(outcome.calls, 1);
}

TEST_F(LanHttpBrowserRoad, NoPageGivesTheWebPlayerOnlyFailureAtOnce) {
    _accept = false;
    Outcome outcome;
    _host->StartRoutine(LanHttp::Get("http://api.test/api/v1/ping", Record(outcome)));
    ExpectFailedOnce(outcome, 0, "web player");
}

TEST_F(LanHttpBrowserRoad, AllowListRefusesBeforeThePageIsAsked) {
    LanHttp::SetEnableDedicatedServerApiFilter(true);
    Outcome outcome;
    _host->StartRoutine(LanHttp::Get("http://api.test/api/v1/matches/player-settle", Record(outcome)));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.body, "skipped on dedicated server");
    EXPECT_TRUE(_sent.empty());
}

}  // namespace
