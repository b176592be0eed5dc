/*
 * Pins down how a web request is started, how a refused start becomes one line of text, and when a
 * finished request counts as good. TrySend reports a refusal through its return value and error
 * text, worded as FormatSendError does, and sets the operation pointer only on success. IsOk then
 * judges the outcome once polling has finished the request. The tests use a loopback server where
 * a real answer is needed.
 */
#include "Scripts/AOT/Boot/PlatformHttp.h"

#include "Engine/Net/WebRequest.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Velmo::AOT::PlatformHttp;

namespace {

const std::string CleartextHintStart = "不允许明文 HTTP。";

TEST(PlatformHttp, FormatSendError) {
    const Engine::InvalidOperationException boom("boom");
    const Engine::InvalidOperationException empty("");
    const Engine::InvalidOperationException insecure("Insecure connection not allowed");
    const std::runtime_error lowerInsecure("insecure http forbidden");
    struct Case {
        const std::exception* e;
        std::string url;
        std::string expected;
    };
    // A null exception and an empty message both fall back to "request failed". The URL part, with
    // its " | " separator, appears only when a URL is given.
    const std::vector<Case> cases{
        {nullptr, "", "request failed"},
        {nullptr, "http://h/a", "request failed | url=http://h/a"},
        {&boom, "", "boom"},
        {&boom, "http://h/a", "boom | url=http://h/a"},
        {&empty, "u", "request failed | url=u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(PlatformHttp::FormatSendError(c.e, c.url), c.expected);
    }

    // The two cleartext messages share just the word "insecure", in different case, and both give
    // the hint. The hint replaces the original message and is joined to the URL by a blank instead
    // of " | ".
    const std::string hint = PlatformHttp::FormatSendError(&insecure);
    EXPECT_EQ(hint.rfind(CleartextHintStart, 0), 0u) << hint;
    EXPECT_EQ(hint.find("url="), std::string::npos);
    EXPECT_EQ(hint.find("Insecure"), std::string::npos);
    EXPECT_EQ(PlatformHttp::FormatSendError(&lowerInsecure, "http://h/v"), hint + " url=http://h/v");
}

TEST(PlatformHttp, TrySendTurnsRefusalIntoErrorText) {
    Engine::WebRequest::SetAllowInsecureHttp(false);
    auto request = Engine::WebRequest::Get("http://127.0.0.1:9/api");
    // Starts out non-null, so the null check below proves that TrySend cleared it.
    Engine::WebRequest* operation = request.get();
    std::string error;
    // The cleartext ban refuses the request at its start, so nothing has to listen on that port.
    EXPECT_FALSE(PlatformHttp::TrySend(request.get(), operation, error));
    EXPECT_EQ(operation, nullptr);
    EXPECT_EQ(error.rfind(CleartextHintStart, 0), 0u) << error;
    EXPECT_TRUE(error.ends_with(" url=http://127.0.0.1:9/api")) << error;
    EXPECT_FALSE(PlatformHttp::IsOk(request.get()));
}

TEST(PlatformHttp, TrySendStartsAndIsOkFollowsTheResult) {
    Engine::Testing::LoopbackServer server;
    server.Respond("GET", "/ok", 200, "fine");
    struct Case {
        std::string path;
        bool ok;
    };
    // An unknown path still starts properly: an HTTP failure shows up in IsOk after the answer,
    // not in TrySend.
    for (const Case& c : {Case{"/ok", true}, Case{"/nowhere", false}}) {
        SCOPED_TRACE(c.path);
        auto request = Engine::WebRequest::Get(server.Url(c.path));
        Engine::WebRequest* operation = nullptr;
        // Old text proves that a successful start empties the error.
        std::string error = "stale";
        ASSERT_TRUE(PlatformHttp::TrySend(request.get(), operation, error));
        EXPECT_EQ(operation, request.get());
        EXPECT_EQ(error, "");
        EXPECT_FALSE(PlatformHttp::IsOk(request.get()));  // not finished yet
        while (!request->IsDone()) Engine::WebRequest::PollAll();
        EXPECT_EQ(PlatformHttp::IsOk(request.get()), c.ok);

        // A second start is a refusal too, reported with the request's URL.
        EXPECT_FALSE(PlatformHttp::TrySend(request.get(), operation, error));
        EXPECT_EQ(operation, nullptr);
        EXPECT_TRUE(error.ends_with(" | url=" + server.Url(c.path))) << error;
    }
    // IsOk takes null as "not ok", whereas TrySend throws on it.
    EXPECT_FALSE(PlatformHttp::IsOk(nullptr));
}

TEST(PlatformHttp, TrySendRejectsNullRequest) {
    Engine::WebRequest* operation = nullptr;
    std::string error;
    // Null is a caller's mistake, so it is thrown and not turned into error text like a refused
    // start.
    EXPECT_THROW(PlatformHttp::TrySend(nullptr, operation, error), Engine::ArgumentNullException);
}

}  // namespace
