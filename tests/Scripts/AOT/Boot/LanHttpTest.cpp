#include "Scripts/AOT/Boot/LanHttp.h"

#include "Engine/Core/Application.h"
#include "Engine/Net/WebRequest.h"
#include "Engine/Objects/Component.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Scripts/AOT/Boot/Internal/RuntimeRoleStartup.h"
#include "Scripts/AOT/Boot/LanHttpBridge.h"
#include "tests/Scripts/AOT/Boot/LanHttpOutcome.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Engine::Application;
using Engine::PreferenceStore;
using Engine::Testing::LogCapture;
using Engine::Testing::LoopbackRequest;
using Engine::Testing::LoopbackResponse;
using Engine::Testing::LoopbackServer;
using Velmo::AOT::LanHttp;

namespace {

using Outcome = Velmo::AOT::Testing::LanHttpOutcome;

struct RoutineHost : Engine::Component {};

// A loopback server, a persistent data folder and a component to run request routines on.
class LanHttpTest : public ::testing::Test {
protected:
    // The wildcard route answers any method and path with "pong", so a case registers its own
    // route only where the answer matters; routes added later for one path are expected to win
    // over it.
    void SetUp() override {
        Application::SetPersistentDataFolder(_dir.Path());
        _server.Any("*", "/*", [](const LoopbackRequest&, LoopbackResponse& response) { response.body = "pong"; });
        _host = Engine::Entity::Create("host")->AddComponent<RoutineHost>();
        LanHttp::SetEnableDedicatedServerApiFilter(false);
        LanHttp::SetMaintBypassOverride("");
    }

    // The web player and cleartext cases change the platform and the HTTP permission; both go back
    // to the values the other cases rely on.
    void TearDown() override {
        Application::ResetForTests();
        Application::SetPlatform(Engine::Platform::Android);
        Engine::WebRequest::SetAllowInsecureHttp(true);
    }

    static LanHttp::DoneCallback Record(Outcome& outcome) { return outcome.Recorder(); }

    // Starts the routine and drives frames until its callback ran (or a generous cap passed).
    void Run(Engine::Routine routine, const Outcome& outcome) {
        _host->StartRoutine(std::move(routine));
        // A steady clock keeps the cap independent of changes to the system time. Running into the
        // cap is not reported here: it leaves calls at 0, which the check in Send then catches.
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (outcome.calls == 0 && std::chrono::steady_clock::now() < cap) {
            Application::RunFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Two more frames give a routine that would complete twice the chance to do so before Send
        // checks for exactly one call.
        Application::RunFrames(2);
    }

    // Builds the routine around a recording callback, then runs it to completion. The count is
    // checked with EXPECT because a fatal ASSERT needs a function returning void, and this one has
    // to hand back the outcome.
    Outcome Send(std::function<Engine::Routine(LanHttp::DoneCallback)> make) {
        Outcome outcome;
        Run(make(Record(outcome)), outcome);
        EXPECT_EQ(outcome.calls, 1);
        return outcome;
    }

    // Gives a default request when nothing arrived, since back() on an empty vector is undefined;
    // the caller's checks then fail in the normal way.
    LoopbackRequest LastRequest() const {
        auto requests = _server.Requests();
        return requests.empty() ? LoopbackRequest{} : requests.back();
    }

    // Declared before the server and so destroyed after it, which keeps files the server may be
    // streaming in place until it has gone.
    Engine::Testing::TempDir _dir;
    LoopbackServer _server;
    // Not owned: the component belongs to the entity created in SetUp.
    RoutineHost* _host = nullptr;
};

// One way of calling the API and the request it must produce. The body field is what the server
// should receive, which can differ from what the call passed in; a false jsonContentType means the
// header must be absent, not merely different.
struct WireCase {
    const char* label;
    std::function<Engine::Routine(const std::string& url, LanHttp::DoneCallback)> make;
    const char* method;
    const char* body;
    bool jsonContentType;
};

TEST_F(LanHttpTest, MethodBodyAndContentTypeOnTheWire) {
    // The content type follows the method, not the body: a POST with a null body still announces
    // JSON, while GET and DELETE drop both the body and the header. Methods are trimmed and
    // upper-cased, so "  post " arrives as POST. PostJson treats null and empty differently: null
    // is sent as "{}", an empty string stays empty.
    const std::vector<WireCase> cases{
        {"lower-case padded post", [](auto& u, auto cb) { return LanHttp::Request(u, "  post ", "{\"a\":1}", cb); },
         "POST", "{\"a\":1}", true},
        {"blank method is GET", [](auto& u, auto cb) { return LanHttp::Request(u, " ", std::nullopt, cb); }, "GET",
         "", false},
        {"GET never carries a body", [](auto& u, auto cb) { return LanHttp::Request(u, "get", "{\"x\":1}", cb); },
         "GET", "", false},
        {"DELETE never carries a body", [](auto& u, auto cb) { return LanHttp::Request(u, "DELETE", "{}", cb); },
         "DELETE", "", false},
        {"POST with null body is empty", [](auto& u, auto cb) { return LanHttp::Request(u, "POST", std::nullopt, cb); },
         "POST", "", true},
        {"other methods carry the body", [](auto& u, auto cb) { return LanHttp::Request(u, "Patch", "[1]", cb); },
         "PATCH", "[1]", true},
        {"PostJson null body", [](auto& u, auto cb) { return LanHttp::PostJson(u, std::nullopt, cb); }, "POST", "{}",
         true},
        {"PostJson empty body", [](auto& u, auto cb) { return LanHttp::PostJson(u, "", cb); }, "POST", "", true},
        {"Get", [](auto& u, auto cb) { return LanHttp::Get(u, cb); }, "GET", "", false},
        {"Delete", [](auto& u, auto cb) { return LanHttp::Delete(u, cb); }, "DELETE", "", false},
    };
    const std::string url = _server.Url("/api/v1/echo");
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared for each row, so that a count of 1 below proves this row sent exactly one
        // request.
        _server.ClearRequests();
        Outcome outcome = Send([&](LanHttp::DoneCallback cb) { return c.make(url, std::move(cb)); });
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(outcome.body, "pong");
        ASSERT_EQ(_server.RequestCount(), 1u);
        const LoopbackRequest request = LastRequest();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.body, c.body);
        if (c.jsonContentType)
            EXPECT_EQ(request.Header("Content-Type"), "application/json");
        else
            EXPECT_FALSE(request.HasHeader("Content-Type"));
    }
}

// A 204 counts as success although it has no body. For a 404 the callback gets the server's own
// JSON unchanged, so a caller can still read the error in it.
TEST_F(LanHttpTest, OutcomeOfFailedAndSucceededExchanges) {
    _server.Respond("GET", "/empty", 204, "");
    _server.Respond("GET", "/missing", 404, "{\"error\":\"no such room\"}", "application/json");
    _server.Respond("GET", "/broken", 500, "");

    Outcome empty = Send([&](auto cb) { return LanHttp::Get(_server.Url("/empty"), cb); });
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.status, 204);
    EXPECT_EQ(empty.body, "");

    Outcome missing = Send([&](auto cb) { return LanHttp::Get(_server.Url("/missing"), cb); });
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "{\"error\":\"no such room\"}");

    // Without a body the failure still has a text: the platform's error, else "HTTP <status>".
    Outcome broken = Send([&](auto cb) { return LanHttp::Get(_server.Url("/broken"), cb); });
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.status, 500);
    EXPECT_FALSE(broken.body.empty());
    // Sends the same request through the platform directly to learn its error text, which differs
    // between platforms and so is not written out here. PollAll moves this request along without
    // running frames.
    auto probe = Engine::WebRequest::Get(_server.Url("/broken"));
    probe->Send();
    while (!probe->IsDone()) Engine::WebRequest::PollAll();
    EXPECT_EQ(broken.body, probe->Error().empty() ? std::string("HTTP 500") : probe->Error());
}

TEST_F(LanHttpTest, AnswerPastTheBoundFailsWithAClearError) {
    // A sparse file: gigabytes on disk for nothing, streamed by the server piece by piece.
    const std::string huge = _dir.File("huge.json");
    // The file has to exist before resize_file can grow it. The ull suffix matters, as 2 << 30
    // does not fit a 32-bit int; the result is 2147483648 bytes, 512 times the 4194304-byte bound.
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, 2ull << 30);
    _server.Get("/api/v1/version", [&](const LoopbackRequest&, LoopbackResponse& response) {
        response.bodyFile = huge;
        response.contentType = "application/json";
        response.chunked = true;  // no length to refuse up front: the bound counts what arrives
    });
    // Exactly as long as the bound, which shows that the bound itself is still accepted.
    _server.Respond("GET", "/at-bound", 200, std::string(LanHttp::MaxAnswerBytes, ' '));

    Outcome outcome = Send([&](auto cb) { return LanHttp::Get(_server.Url("/api/v1/version"), cb, 10); });
    EXPECT_FALSE(outcome.ok);
    // The status line had already arrived when the bound was hit, so the status stays 200 and only
    // ok tells of the failure. The body carries the message instead of the part received so far.
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, "Response body larger than the limit of 4194304 bytes");

    Outcome atBound = Send([&](auto cb) { return LanHttp::Get(_server.Url("/at-bound"), cb); });
    EXPECT_TRUE(atBound.ok);
    EXPECT_EQ(atBound.body.size(), LanHttp::MaxAnswerBytes);
}

TEST_F(LanHttpTest, RefusedConnectionReportsStatusZeroAndPlatformError) {
    std::string url;
    {
        // The inner server lends its address and is destroyed at the closing brace, which leaves a
        // port that nobody listens on.
        LoopbackServer gone;
        url = gone.Url("/api/v1/version");
    }
    Outcome outcome = Send([&](auto cb) { return LanHttp::Get(url, cb); });
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.body.empty());
    // "HTTP 0" is what the "HTTP <status>" fallback would give; the platform's own error has to be
    // preferred to it.
    EXPECT_NE(outcome.body, "HTTP 0");
}

TEST_F(LanHttpTest, TimeoutBelowOneSecondIsClampedToOne) {
    _server.Get("/slow", [](const LoopbackRequest&, LoopbackResponse& response) {
        // Four times the clamped limit of one second, yet well inside the 20 seconds Run waits. A
        // clamped request ends first with status 0, while one without a limit would deliver "late"
        // and fail the checks.
        response.delayMilliseconds = 4000;
        response.body = "late";
    });
    for (int timeout : {0, -5}) {
        SCOPED_TRACE(timeout);
        // 0 would mean "no time-out" to the platform: the answer would then arrive.
        Outcome outcome = Send([&](auto cb) { return LanHttp::Get(_server.Url("/slow"), cb, timeout); });
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_NE(outcome.body, "late");
    }
}

TEST_F(LanHttpTest, MaintenanceHeaderPrefersRuntimeTokenOverStoredOne) {
    const std::string header(LanHttp::MaintBypassHeader);
    // Sends one request and reports its token header. An absent header comes back as nullopt, so
    // it cannot be confused with one that is present but empty.
    auto sentToken = [&]() -> std::optional<std::string> {
        _server.ClearRequests();
        Send([&](auto cb) { return LanHttp::PostJson(_server.Url("/api/v1/x"), std::nullopt, cb); });
        const LoopbackRequest request = LastRequest();
        if (!request.HasHeader(header)) return std::nullopt;
        return request.Header(header);
    };

    // The steps build on each other. With no token there is no header; a stored token is sent
    // trimmed; a runtime override then wins over it. A blank override counts as none, so the
    // stored token returns, and a stored value of only whitespace removes the header again.
    EXPECT_EQ(sentToken(), std::nullopt);
    PreferenceStore::SetString("Velmo.MaintBypass", "  stored-token ");
    EXPECT_EQ(sentToken(), "stored-token");  // read afresh for every request
    LanHttp::SetMaintBypassOverride("  run-token ");
    EXPECT_EQ(sentToken(), "run-token");
    LanHttp::SetMaintBypassOverride(" ");
    EXPECT_EQ(sentToken(), "stored-token");
    PreferenceStore::SetString("Velmo.MaintBypass", " \t");
    EXPECT_EQ(sentToken(), std::nullopt);
}

// One row per process: the command line is read once.
class CommandLineToken : public LanHttpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CommandLineToken, IsSentOnlyForAStressClient) {
    const bool stressClient = GetParam();
    std::vector<std::string> args{"p", "-maintBypass", " cli-token "};
    if (stressClient) args.push_back("-velmoStressClient");
    // The arguments must be in place before the startup step and the request below, because a
    // later change would not be seen.
    Application::SetCommandLineArgs(args);
    Velmo::AOT::Internal::ApplyStressClientStartup();
    // Present in both rows, so the ordinary client shows the fallback and the stress client shows
    // that the command-line token takes precedence, trimmed to "cli-token".
    PreferenceStore::SetString("Velmo.MaintBypass", "stored-token");
    Send([&](auto cb) { return LanHttp::Get(_server.Url("/api/v1/version"), cb); });
    EXPECT_EQ(LastRequest().Header(LanHttp::MaintBypassHeader), stressClient ? "cli-token" : "stored-token");
}

INSTANTIATE_TEST_SUITE_P(LanHttp, CommandLineToken, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The suffix becomes part of the test name, where googletest accepts
                             // only letters, digits and underscores.
                             return std::string(info.param ? "StressClient" : "OrdinaryClient");
                         });

TEST_F(LanHttpTest, TokenWithLineBreakIsDroppedNotInjected) {
    LogCapture log;
    // A CR LF inside a header value would end that header and begin another. The whole token is
    // dropped rather than cut at the break, and the request still goes out without it.
    PreferenceStore::SetString("Velmo.MaintBypass", "abc\r\nX-Injected: 1");
    Outcome outcome = Send([&](auto cb) { return LanHttp::Get(_server.Url("/api/v1/version"), cb); });
    EXPECT_TRUE(outcome.ok);
    const LoopbackRequest request = LastRequest();
    EXPECT_FALSE(request.HasHeader(LanHttp::MaintBypassHeader));
    EXPECT_FALSE(request.HasHeader("X-Injected"));
    EXPECT_TRUE(log.Contains("[LanHttp] maintenance bypass token ignored", Engine::LogType::Warning));
    // The warning must not quote the token it refers to.
    EXPECT_FALSE(log.Contains("abc"));
}

TEST_F(LanHttpTest, MaintenanceTokenIsNeverLogged) {
    LogCapture log;
    LanHttp::SetMaintBypassOverride("secret-token-42");
    // With the allow-list on, the profile call is skipped and the rooms call is sent, so the log
    // lines of both paths are searched for the token.
    LanHttp::SetEnableDedicatedServerApiFilter(true);
    Send([&](auto cb) { return LanHttp::Get(_server.Url("/api/v1/profile"), cb); });
    Send([&](auto cb) { return LanHttp::Get(_server.Url("/api/v1/rooms"), cb); });
    for (const auto& line : log.Lines()) EXPECT_EQ(line.message.find("secret-token-42"), std::string::npos);
}

TEST_F(LanHttpTest, FailuresKnownBeforeSendingArriveDuringTheFirstStep) {
    LogCapture log;
    struct Case {
        const char* label;
        std::function<void()> arrange;
        std::string url;
        const char* body;
    };
    // The query is part of the address so that the log check below also shows the complete URL
    // being written out.
    const std::string blocked = _server.Url("/api/v1/profile?x=1");
    const std::vector<Case> cases{
        {"blank url", [] {}, "  ", "empty url"},
        {"allow-list", [] { LanHttp::SetEnableDedicatedServerApiFilter(true); }, blocked,
         "skipped on dedicated server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.arrange();
        Outcome outcome;
        // StartRoutine runs the routine up to its first wait before it returns. No frame is pumped
        // here, so one recorded call proves that the failure was delivered within that first step.
        _host->StartRoutine(LanHttp::Get(c.url, Record(outcome)));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.body, c.body);
    }
    EXPECT_EQ(_server.RequestCount(), 0u);
    // The blank URL adds no line at this level; the skipped call adds exactly one, naming its
    // method and URL.
    EXPECT_EQ(log.Messages(Engine::LogType::Log),
              std::vector<std::string>{"[LanHttp] skip client API on DS GET " + blocked});
}

TEST_F(LanHttpTest, CleartextRefusalGivesChineseHintWithUrl) {
    Engine::WebRequest::SetAllowInsecureHttp(false);
    const std::string url = _server.Url("/api/v1/version");
    Outcome outcome;
    _host->StartRoutine(LanHttp::Get(url, Record(outcome)));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.status, 0);
    // rfind with position 0 tests for a prefix. Only the opening hint and the closing URL are
    // fixed; whatever stands between them is left open.
    EXPECT_EQ(outcome.body.rfind("不允许明文 HTTP。", 0), 0u) << outcome.body;
    EXPECT_TRUE(outcome.body.ends_with(" url=" + url)) << outcome.body;
    EXPECT_EQ(_server.RequestCount(), 0u);
}

TEST_F(LanHttpTest, NullCallbackStillSends) {
    _host->StartRoutine(LanHttp::Get(_server.Url("/api/v1/x"), nullptr));
    // With no callback there is no outcome to wait for, so the loop watches the server's request
    // count instead, for up to 2000 rounds of at least 2 ms, about four seconds.
    for (int i = 0; i < 2000 && _server.RequestCount() == 0; ++i) {
        Application::RunFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Lets the answer come back and the routine reach the point where it would report, which is
    // where a null callback matters.
    Application::RunFrames(5);
    EXPECT_EQ(_server.RequestCount(), 1u);
}

struct FilterCase {
    const char* url;
    const char* method;
    bool blocked;
};

TEST(LanHttp, DedicatedServerAllowList) {
    // A blank method is treated as GET, and a query does not hinder a match: rank-scores?season=2
    // passes. Replay paths need a match id and a slash after "replays", so matches//replays/x is
    // refused. "dsx" passes because that entry matches as a plain prefix. Upper-case
    // /API/v1/profile is still recognised as an API path and blocked, while addresses outside the
    // API, such as the catalogue or a file URL, are left alone.
    const std::vector<FilterCase> cases{
        {"http://h/api/v1/matches/player-settle", "POST", false},
        {"http://h/api/v1/matches/player-settle", " post ", false},
        {"http://h/api/v1/matches/player-settle", "GET", true},
        {"http://h/api/v1/matches", "POST", false},
        {"http://h/api/v1/matches/", "POST", false},
        {"http://h/api/v1/matches", "GET", true},
        {"http://h/API/V1/rooms/3", "POST", true},
        {"http://h/api/v1/rooms/3/join", "DELETE", false},
        {"http://h/x/api/v1/rooms", "", false},
        {"http://h/api/v1/rank-scores?season=2", "GET", false},
        {"http://h/api/v1/rank-scores", "", false},
        {"http://h/api/v1/rank-scores#top", "POST", true},
        {"http://h/api/v1/rank-scores/9", "GET", true},
        {"http://h/api/v1/matches/7/replays/", "POST", false},
        {"http://h/api/v1/matches/7/replays/a.bin?part=1", "POST", false},
        {"http://h/api/v1/matches/7/replays/", "PUT", true},
        {"http://h/api/v1/matches/7/replays", "POST", true},
        {"http://h/api/v1/matches//replays/x", "POST", true},
        {"http://h/api/v1/dsx", "GET", false},
        {"http://h/api/v1/ds/heartbeat", "PUT", false},
        {"http://h/api/v1/profile", "GET", true},
        {"http://h/api/v1", "GET", true},
        {"http://h/API/v1/profile", "GET", true},
        {"http://h/cdn/aa/catalog.json", "GET", false},
        {"file:///data/HotUpdate.dll", "GET", false},
        {"   ", "GET", false},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.url);
        // Each row is checked with the switch off first, where nothing may be blocked, and then
        // on, where the table decides.
        LanHttp::SetEnableDedicatedServerApiFilter(false);
        EXPECT_FALSE(LanHttp::ShouldBlockDedicatedServerClientApi(c.url, c.method));
        LanHttp::SetEnableDedicatedServerApiFilter(true);
        EXPECT_EQ(LanHttp::ShouldBlockDedicatedServerClientApi(c.url, c.method), c.blocked);
    }
}

TEST_F(LanHttpTest, WebPlayerFailsAtOnceThroughTheBridge) {
    Application::SetPlatform(Engine::Platform::WebPlayer);
    ASSERT_TRUE(LanHttp::IsWebGlRuntime());
    // The second round meets the bridge left by the first; the count of one below shows that it
    // was reused.
    for (int i = 0; i < 2; ++i) {
        Outcome outcome;
        _host->StartRoutine(LanHttp::Get(_server.Url("/api/v1/version"), Record(outcome)));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_NE(outcome.body.find("web player"), std::string::npos) << outcome.body;
    }
    EXPECT_EQ(_server.RequestCount(), 0u);
    Engine::Entity* bridge = Engine::Entity::Find(LanHttp::BridgeObjectName);
    ASSERT_NE(bridge, nullptr);
    EXPECT_NE(bridge->GetComponent<Velmo::AOT::LanHttpBridge>(), nullptr);
    EXPECT_EQ(Engine::FindAll<Velmo::AOT::LanHttpBridge>(true).size(), 1u);
}

TEST(LanHttp, BridgeSurvivesSceneLoadsAndIsNeverDoubled) {
    Engine::SceneManager::RegisterSceneBuilder("LanHttpNext", [](Engine::Scene) {});
    Engine::SceneManager::SetBuildScenes({"LanHttpNext"});
    // An ordinary entity that the load must destroy. Without it, a load that did nothing would
    // look like a bridge that survived.
    Engine::Entity::Create("scene object");
    LanHttp::EnsureBridge();
    Engine::Entity* bridge = Engine::Entity::Find(LanHttp::BridgeObjectName);
    ASSERT_NE(bridge, nullptr);

    Engine::SceneManager::LoadScene("LanHttpNext");
    Application::RunFrames(2);
    ASSERT_EQ(Engine::Entity::Find("scene object"), nullptr);  // the load did replace the scene
    // Comparing pointers shows that the same entity lived on, not that a new one was made under
    // the same name.
    EXPECT_EQ(Engine::Entity::Find(LanHttp::BridgeObjectName), bridge);
    LanHttp::EnsureBridge();
    EXPECT_EQ(Engine::FindAll<Velmo::AOT::LanHttpBridge>(true).size(), 1u);
}

TEST(LanHttp, BridgePayloadsThatCannotBeReadAreDroppedWithWarning) {
    LanHttp::EnsureBridge();
    auto* bridge = Engine::Entity::Find("LanHttpBridge")->GetComponent<Velmo::AOT::LanHttpBridge>();
    LogCapture log;
    // Readable payloads that match no waiting request, such as id 99, are dropped without any log
    // line, as is an empty message.
    for (const char* ignored : {"", "{\"id\":99,\"ok\":1,\"status\":200,\"body\":\"x\"}", "{}"}) bridge->OnLanHttpResult(ignored);
    EXPECT_TRUE(log.Lines().empty());

    // Covers cut-off JSON, plain text, an array in place of an object, and fields of the wrong
    // type. The status 18446744073709551615 is 2^64 - 1, too large for an int, and must be refused
    // rather than wrapped.
    for (const char* bad : {"{\"id\":", "not json", "[1,2]", "{\"id\":\"one\"}",
                            "{\"id\":1,\"status\":18446744073709551615}", "{\"id\":1,\"body\":7}"}) {
        SCOPED_TRACE(bad);
        log.Clear();
        bridge->OnLanHttpResult(bad);
        const auto warnings = log.Messages(Engine::LogType::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("[LanHttp] bad JS payload: ", 0), 0u) << warnings[0];
        // A longer message means that a reason follows the prefix; its wording is left open.
        EXPECT_GT(warnings[0].size(), std::string("[LanHttp] bad JS payload: ").size());
    }
}

}  // namespace
