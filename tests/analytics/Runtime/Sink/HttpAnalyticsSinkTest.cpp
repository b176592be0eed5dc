/*
 * Drives the HTTP sink against a real server on the loopback interface and checks the request it
 * sends and the delivery it reports. The engine moves on when a test runs frames, so the fixture
 * tests start a send, pump frames until the callback has filled a vector, then inspect that
 * vector. Tests about cancelled or replaced sends keep pumping for a while longer to prove that
 * nothing else arrives. The plain tests at the end call the sink's static functions directly, with
 * no server, to cover status classes, retry delays and the size limit on exit.
 */
#include "analytics/Runtime/Sink/HttpAnalyticsSink.h"

#include "analytics/Runtime/AnalyticsClock.h"
#include "analytics/Runtime/AnalyticsJson.h"
#include "analytics/Runtime/Internal/AnalyticsEventAccess.h"

#include "Engine/Core/Application.h"
#include "Engine/Net/WebRequest.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace RuRoviVevuzivad::Analytics {
namespace {

using Access = Internal::AnalyticsEventAccess;
using Engine::Testing::LoopbackRequest;
using Engine::Testing::LoopbackResponse;
using Engine::Testing::LoopbackServer;

// Fits the fixture's batch of e0 and e1 by index and id. The second item is rejected with a code
// so that a test can see item details reach the callback.
const char* const ValidAck =
    R"({"results":[{"index":0,"event_id":"e0","status":"accepted"},{"index":1,"event_id":"e1","status":"rejected","code":"old"}]})";

// Sets just the id, name and version; the tests compare serialized events with each other and do
// not need the remaining members.
AnalyticsEventPtr Event(const std::string& id) {
    auto ev = std::make_shared<AnalyticsEvent>();
    Access::EventId(*ev) = id;
    Access::Name(*ev) = "tap";
    Access::EventVersion(*ev) = 1;
    return ev;
}

class HttpAnalyticsSinkTest : public ::testing::Test {
protected:
    // Frames are run by the tests themselves through RunFrame. The engine's state is shared by the
    // whole process, so TearDown resets it before the next test.
    void SetUp() override { Engine::Application::UseManualClock(); }
    void TearDown() override { Engine::Application::ResetForTests(); }

    AnalyticsConfig Config(const std::string& endpoint) const {
        AnalyticsConfig c;
        c.ProjectId = "game";
        c.Environment = "prod";
        c.Endpoint = endpoint;
        c.ProjectKey = "secret-key-123";
        return c;
    }

    // Sends batch and records every callback.
    void Send(HttpAnalyticsSink& sink, std::vector<AnalyticsDelivery>& outcomes) {
        // The callback holds a reference to outcomes, so the vector has to stay alive for as long
        // as frames can still deliver an answer.
        sink.Send(batch, [&outcomes](const AnalyticsDelivery& d) { outcomes.push_back(d); });
    }

    // Runs engine frames until done() holds or five seconds of real time passed.
    static bool RunUntil(const std::function<bool()>& done) {
        // Real time is used because the network traffic is real. Giving up with false turns a lost
        // callback into a failed assertion instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Engine::Application::RunFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Frames for a while after the last expected event, so a stray callback would show.
    static void RunFramesFor(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            Engine::Application::RunFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Every test gets its own server, so request counts start from zero and handlers do not carry
    // over.
    LoopbackServer server;
    AnalyticsEventList batch{Event("e0"), Event("e1")};
};

TEST_F(HttpAnalyticsSinkTest, PostsTheBatchWithItsHeadersAndNeverLogsTheKey) {
    // Capturing starts before the sink exists, so anything logged by its constructor is searched
    // too.
    Engine::Testing::LogCapture log;
    server.Respond("POST", "/v1/ingest", 200, ValidAck, "application/json");
    // The extra slashes must be trimmed before the path is added; otherwise the target would not
    // equal /v1/ingest.
    HttpAnalyticsSink sink(Config(server.BaseUrl() + "///"));
    std::vector<AnalyticsDelivery> outcomes;
    Send(sink, outcomes);
    ASSERT_TRUE(RunUntil([&] { return !outcomes.empty(); }));

    ASSERT_EQ(server.RequestCount(), 1u);
    const LoopbackRequest r = server.Requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/ingest");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("X-Project-Key"), "secret-key-123");
    EXPECT_EQ(r.Header("X-Analytics-Protocol"), "2");
    const std::string events = AnalyticsJson::SerializeEvents(batch);
    // The empty envelope is 50 bytes including its two array brackets. The events text brings its
    // own brackets, which leaves 48.
    ASSERT_EQ(r.body.size(), 48 + events.size());
    EXPECT_EQ(r.body.substr(0, 12), "{\"sent_at\":\"");
    // Characters 12 to 35 hold the send time, which changes from run to run. The checks cover the
    // 12 characters before it and everything from 36 on.
    EXPECT_EQ(r.body.substr(36), "\",\"events\":" + events + "}");

    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].Kind(), AnalyticsDeliveryKind::Acknowledged);
    ASSERT_TRUE(outcomes[0].Results());
    EXPECT_EQ((*outcomes[0].Results())[1].Code, "old");
    EXPECT_FALSE(log.Contains("secret-key-123"));
}

TEST_F(HttpAnalyticsSinkTest, AnswersBecomeOutcomes) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::optional<std::string> retryAfter;
        AnalyticsDeliveryKind kind;
        std::string error;
        double minDelay, maxDelay;
    };
    // Builds an HTTP date relative to the system clock. It has whole seconds, so the fraction of
    // the current second is lost and the delay computed from it can come out shorter than s.
    auto inSeconds = [](int s) {
        const auto t = std::chrono::system_clock::now() + std::chrono::seconds(s);
        const std::time_t tt = std::chrono::system_clock::to_time_t(t);
        char buf[64];
        std::tm tm{};
        gmtime_r(&tt, &tm);
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        return std::string(buf);
    };
    // A 200 whose body is no valid acknowledgement is a retry named invalid_ack; the other rows
    // are named after their status. Delays are capped at 600 seconds. The row with a date ahead
    // accepts 27 to 31 because the date is fixed while the table is built, and the rows before it
    // use up some of the 30 seconds. Retry-After does not change the kind: the 404 still pauses
    // and merely reports its 5 seconds.
    const Case cases[] = {
        {"200 with invalid ack", 200, "{}", std::nullopt, AnalyticsDeliveryKind::Retry, "invalid_ack", 0, 0},
        {"200 with text", 200, "ok", std::nullopt, AnalyticsDeliveryKind::Retry, "invalid_ack", 0, 0},
        {"413", 413, "", std::nullopt, AnalyticsDeliveryKind::Split, "http_413", 0, 0},
        {"429 with digits", 429, "", "7", AnalyticsDeliveryKind::Retry, "http_429", 7, 7},
        {"503 with digits", 503, "", "120", AnalyticsDeliveryKind::Retry, "http_503", 120, 120},
        {"503 clamped", 503, "", "1200", AnalyticsDeliveryKind::Retry, "http_503", 600, 600},
        {"503 with a date ahead", 503, "", inSeconds(30), AnalyticsDeliveryKind::Retry, "http_503", 27, 31},
        {"503 with a past date", 503, "", inSeconds(-60), AnalyticsDeliveryKind::Retry, "http_503", 0, 0},
        {"503 with nonsense", 503, "", "soon", AnalyticsDeliveryKind::Retry, "http_503", 0, 0},
        {"401", 401, "", std::nullopt, AnalyticsDeliveryKind::Pause, "http_401", 0, 0},
        {"404 with retry-after still pauses", 404, "", "5", AnalyticsDeliveryKind::Pause, "http_404", 5, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The handler refers to the current row, which is fine since every pass waits for its
        // answer before the next one registers a new handler.
        server.Post("/v1/ingest", [&k](const LoopbackRequest&, LoopbackResponse& res) {
            res.status = k.status;
            res.body = k.body;
            if (k.retryAfter) res.SetHeader("Retry-After", *k.retryAfter);
        });
        HttpAnalyticsSink sink(Config(server.BaseUrl()));
        std::vector<AnalyticsDelivery> outcomes;
        Send(sink, outcomes);
        ASSERT_TRUE(RunUntil([&] { return !outcomes.empty(); }));
        const AnalyticsDelivery& d = outcomes[0];
        EXPECT_EQ(d.Kind(), k.kind);
        EXPECT_EQ(d.Error(), k.error);
        EXPECT_GE(d.RetryAfterSeconds(), k.minDelay);
        EXPECT_LE(d.RetryAfterSeconds(), k.maxDelay);
        EXPECT_FALSE(d.Results());
    }
}

TEST_F(HttpAnalyticsSinkTest, AnswerPastTheBoundIsNeverReadWhole) {
    // Sparse: gigabytes on disk for nothing, streamed by the server piece by piece.
    Engine::Testing::TempDir dir;
    const std::string huge = dir.File("huge.json");
    // Opening the stream creates the file, because resize_file works on an existing one.
    std::ofstream(huge).close();
    // This is 8 GiB. The shift needs the 64-bit operand, as the result does not fit in a 32-bit
    // int.
    std::filesystem::resize_file(huge, 8ull << 30);
    struct Case {
        const char* what;
        int status;
        bool chunked;
        AnalyticsDeliveryKind kind;
        std::string error;
        double delay;
    };
    // The outcome has to arrive within RunUntil's five seconds although the body goes on. In the
    // first row the cut answer is simply an invalid acknowledgement, and its Retry-After is
    // ignored. In the second the status and header already decide the outcome, so the 120 seconds
    // survive the unread body.
    const Case cases[] = {
        {"200 streamed without length", 200, true, AnalyticsDeliveryKind::Retry, "invalid_ack", 0},
        {"503 with its length and Retry-After", 503, false, AnalyticsDeliveryKind::Retry, "http_503", 120},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        server.Post("/v1/ingest", [&](const LoopbackRequest&, LoopbackResponse& res) {
            res.status = k.status;
            res.bodyFile = huge;
            res.chunked = k.chunked;
            res.SetHeader("Retry-After", "120");
        });
        HttpAnalyticsSink sink(Config(server.BaseUrl()));
        std::vector<AnalyticsDelivery> outcomes;
        Send(sink, outcomes);
        ASSERT_TRUE(RunUntil([&] { return !outcomes.empty(); }));
        EXPECT_EQ(outcomes[0].Kind(), k.kind);
        EXPECT_EQ(outcomes[0].Error(), k.error);
        EXPECT_EQ(outcomes[0].RetryAfterSeconds(), k.delay);
    }
}

TEST_F(HttpAnalyticsSinkTest, RefusedConnectionIsARetryWithStatusZero) {
    std::string deadEndpoint;
    {
        // The server lives just long enough to yield an address. Once the block ends nothing
        // listens there, and the connection is refused.
        LoopbackServer gone;
        deadEndpoint = gone.BaseUrl();
    }
    HttpAnalyticsSink sink(Config(deadEndpoint));
    std::vector<AnalyticsDelivery> outcomes;
    Send(sink, outcomes);
    ASSERT_TRUE(RunUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes[0].Kind(), AnalyticsDeliveryKind::Retry);
    EXPECT_EQ(outcomes[0].Error(), "http_0");
    EXPECT_EQ(outcomes[0].RetryAfterSeconds(), 0.0);
}

TEST_F(HttpAnalyticsSinkTest, TimedOutAnswersAreRetriesAndACutAcknowledgementIsNeverRead) {
    struct Case {
        const char* what;
        std::optional<std::size_t> stallAfterBytes;
        std::string error;
    };
    const Case cases[] = {
        {"no answer at all", std::nullopt, "http_0"},
        // The engine reports no status for a time-out even when the headers had arrived.
        {"status 200, body cut short", 20, "http_0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        server.Post("/v1/ingest", [&k](const LoopbackRequest&, LoopbackResponse& res) {
            res.body = ValidAck;
            // Without a byte count the server holds back the whole answer; with 20 it stops
            // partway through ValidAck. The beginning of an acknowledgement must not be taken for
            // one, so both rows end without results.
            res.stall = !k.stallAfterBytes;
            res.stallAfterBytes = k.stallAfterBytes;
        });
        AnalyticsConfig config = Config(server.BaseUrl());
        // One second keeps the sink's own time-out well inside the five seconds RunUntil allows.
        config.HttpTimeoutSeconds = 1;
        HttpAnalyticsSink sink(config);
        std::vector<AnalyticsDelivery> outcomes;
        Send(sink, outcomes);
        ASSERT_TRUE(RunUntil([&] { return !outcomes.empty(); }));
        EXPECT_EQ(outcomes[0].Kind(), AnalyticsDeliveryKind::Retry);
        EXPECT_EQ(outcomes[0].Error(), k.error);
        EXPECT_FALSE(outcomes[0].Results());
    }
}

TEST_F(HttpAnalyticsSinkTest, SecondSendAbortsTheFirstWhoseCallbackNeverComes) {
    server.Post("/v1/ingest", [](const LoopbackRequest& req, LoopbackResponse& res) {
        res.body = ValidAck;
        // The quoted id picks out the first batch. Its request hangs while the second is answered
        // at once, so the first is still open when the second Send replaces it.
        res.stall = req.body.find("\"first\"") != std::string::npos;
    });
    HttpAnalyticsSink sink(Config(server.BaseUrl()));
    std::vector<AnalyticsDelivery> first, second;
    AnalyticsEventList firstBatch{Event("first")};
    sink.Send(firstBatch, [&](const AnalyticsDelivery& d) { first.push_back(d); });
    // The request travels only while frames run.
    ASSERT_TRUE(RunUntil([&] { return server.RequestCount() >= 1; }));
    Send(sink, second);
    ASSERT_TRUE(RunUntil([&] { return !second.empty(); }));
    // An answer to the aborted request would need more frames to surface, so they are run before
    // the first vector is checked.
    RunFramesFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(server.RequestCount(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].Kind(), AnalyticsDeliveryKind::Acknowledged);
}

TEST_F(HttpAnalyticsSinkTest, NoCallbackAfterCancelOrDestruction) {
    server.Post("/v1/ingest", [](const LoopbackRequest&, LoopbackResponse& res) {
        res.body = ValidAck;
        // The delay leaves room to cancel and destroy before an answer could exist, and the 300
        // milliseconds of frames below reach well past it.
        res.delayMilliseconds = 50;
    });
    std::vector<AnalyticsDelivery> cancelled, destroyed;
    HttpAnalyticsSink sink(Config(server.BaseUrl()));
    Send(sink, cancelled);
    sink.Cancel();
    {
        // Leaving the block destroys this sink while its request is pending. The vector it reports
        // to is declared outside, so a stray callback would be recorded there instead of writing
        // to a dead object.
        auto doomed = std::make_unique<HttpAnalyticsSink>(Config(server.BaseUrl()));
        Send(*doomed, destroyed);
    }
    RunFramesFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(cancelled.empty());
    EXPECT_TRUE(destroyed.empty());

    // The sink still works after a cancel.
    Send(sink, cancelled);
    ASSERT_TRUE(RunUntil([&] { return !cancelled.empty(); }));
    EXPECT_EQ(cancelled[0].Kind(), AnalyticsDeliveryKind::Acknowledged);
}

TEST_F(HttpAnalyticsSinkTest, CallbackMayDestroyTheSink) {
    server.Respond("POST", "/v1/ingest", 200, ValidAck);
    auto sink = std::make_unique<HttpAnalyticsSink>(Config(server.BaseUrl()));
    int calls = 0;
    // The sink is gone when this callback returns. Whatever calls it must therefore be finished
    // with the sink's members beforehand and must keep the callback itself alive while it runs.
    sink->Send(batch, [&](const AnalyticsDelivery&) {
        ++calls;
        sink.reset();
    });
    ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
    RunFramesFor(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, 1);
}

TEST_F(HttpAnalyticsSinkTest, RefusedStartIsRaisedWithoutCallback) {
    // The setting is static and would affect later sends as well. EXPECT_THROW lets the test carry
    // on after a failure, so the line that restores it is still reached.
    Engine::WebRequest::SetAllowInsecureHttp(false);
    HttpAnalyticsSink sink(Config(server.BaseUrl()));
    std::vector<AnalyticsDelivery> outcomes;
    // A request that cannot start is reported by the exception alone. Calling back as well would
    // give the caller two outcomes for one send.
    EXPECT_THROW(Send(sink, outcomes), Engine::InvalidOperationException);
    Engine::WebRequest::SetAllowInsecureHttp(true);
    RunFramesFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(server.RequestCount(), 0u);
}

// What the page is handed at exit must fit the browser's budget for requests that outlive the page,
// which refuses a larger body whole: the oldest whole events whose batch fits.
TEST(HttpAnalyticsSink, ExitShareIsTheOldestEventsWhoseBatchFitsTheBody) {
    AnalyticsEventList batch;
    // Each id alone is over 300 bytes, so 400 events come to more than 120000 bytes. The assertion
    // below confirms that this really exceeds the limit, without which the test would prove
    // nothing.
    for (int i = 0; i < 400; ++i) batch.push_back(Event("e" + std::to_string(i) + std::string(300, 'x')));
    const std::size_t limit = HttpAnalyticsSink::KeepaliveBodyBytes;
    ASSERT_GT(AnalyticsJson::SerializeBatch(batch, AnalyticsClock::UtcNow()).size(), limit);

    const std::size_t count = HttpAnalyticsSink::EventsWithinBody(batch, limit);
    ASSERT_GT(count, 0u);
    ASSERT_LT(count, batch.size());
    // The share is the front of the list, since the oldest events come first.
    const AnalyticsEventList share(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
    EXPECT_LE(AnalyticsJson::SerializeBatch(share, AnalyticsClock::UtcNow()).size(), limit);
    // One more event would pass the budget as the send buffer counts a batch (envelope + events).
    std::size_t counted = AnalyticsJson::BatchEnvelopeBytes;
    // The loop runs up to and including count, which adds the first event that was left out. The
    // earlier check that count is below the batch size keeps that index in range. The extra 1 per
    // event allows for its comma.
    for (std::size_t i = 0; i <= count; ++i) counted += AnalyticsJson::SerializeEvent(*batch[i]).size() + 1;
    EXPECT_GT(counted, limit);

    const AnalyticsEventList small(batch.begin(), batch.begin() + 3);
    EXPECT_EQ(HttpAnalyticsSink::EventsWithinBody(small, limit), 3u);
    EXPECT_EQ(HttpAnalyticsSink::EventsWithinBody({}, limit), 0u);
    // Ten bytes are less than the 50-byte envelope, so not even one event can be sent and the
    // answer is 0 rather than a wrapped subtraction.
    EXPECT_EQ(HttpAnalyticsSink::EventsWithinBody(small, 10), 0u);
}

TEST(HttpAnalyticsSink, ClassifyTable) {
    struct Case {
        std::int64_t code;
        bool success;
        AnalyticsDeliveryKind kind;
    };
    using K = AnalyticsDeliveryKind;
    // Status and success flag are judged together. A 200 whose transfer failed is a retry, and a
    // 300 reported as successful still pauses because it lies outside the 2xx range. Status 0,
    // 408, 429 and the 5xx rows are retried, 413 asks for a smaller batch, and the remaining
    // statuses pause.
    const Case cases[] = {
        {200, true, K::Acknowledged}, {204, true, K::Acknowledged}, {299, true, K::Acknowledged},
        {200, false, K::Retry},       {0, false, K::Retry},         {408, false, K::Retry},
        {429, false, K::Retry},       {500, false, K::Retry},       {503, false, K::Retry},
        {599, false, K::Retry},       {413, false, K::Split},       {100, false, K::Pause},
        {301, false, K::Pause},       {304, false, K::Pause},       {400, false, K::Pause},
        {401, false, K::Pause},       {403, false, K::Pause},       {404, false, K::Pause},
        {300, true, K::Pause},
    };
    for (const Case& k : cases) {
        // The flag is part of the trace because 200 appears in the table twice.
        SCOPED_TRACE(std::to_string(k.code) + (k.success ? " ok" : " failed"));
        EXPECT_EQ(HttpAnalyticsSink::Classify(k.code, k.success), k.kind);
    }
}

TEST(HttpAnalyticsSink, RetryAfterTable) {
    Engine::DateTime now;
    ASSERT_TRUE(Engine::DateTime::TryParseIso8601("2026-03-01T12:00:00Z", now));
    struct Case {
        std::string text;
        double seconds;
    };
    // Plain digits are seconds capped at 600. The value counts and not its length: 400 nines must
    // not overflow, and 400 zeros before a 7 still mean 7. A sign, fraction, exponent or leading
    // space makes the text unusable and gives 0. Dates are measured from now: one in the past
    // gives 0, an hour ahead is capped, a time without an offset is taken as UTC, and
    // 20:00:10+08:00 is 12:00:10 UTC, hence 10.
    const Case cases[] = {
        {"120", 120},
        {std::string(400, '9'), 600},
        {std::string(400, '0') + "7", 7},
        {"0", 0},
        {"600", 600},
        {"601", 600},
        {"99999999999999999999999", 600},
        {"", 0},
        {"-5", 0},
        {"+5", 0},
        {"1.5", 0},
        {"1e2", 0},
        {" 5", 0},
        {"soon", 0},
        {"Sun, 01 Mar 2026 12:00:30 GMT", 30},
        {"Sun, 01 Mar 2026 11:59:00 GMT", 0},
        {"Sun, 01 Mar 2026 13:00:00 GMT", 600},
        {"2026-03-01T12:00:45", 45},
        {"2026-03-01T20:00:10+08:00", 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text.substr(0, 40));
        EXPECT_DOUBLE_EQ(HttpAnalyticsSink::ParseRetryAfter(k.text, now), k.seconds);
    }
}

}  // namespace
}  // namespace RuRoviVevuzivad::Analytics
