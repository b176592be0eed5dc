/*
 * Runs web requests against a loopback server or files in a temporary directory and checks their
 * result, status code, headers, body, progress and error text. A test configures a request, sends
 * it and then polls: Send only starts the work, and the polling loop carries it to completion.
 * Answers are set up on the server before the request goes out, and what the server recorded is
 * compared afterwards. The permission for plain http is a static setting shared by the requests,
 * so the test that turns it off also turns it on again.
 */
#include "Engine/Net/WebRequest.h"

#include "Engine/Util/Exception.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Engine::WebRequest;
using Engine::WebRequestResult;
using Engine::Testing::LoopbackRequest;
using Engine::Testing::LoopbackResponse;
using Engine::Testing::LoopbackServer;
using Engine::Testing::TempDir;

// Drives requests the way the frame loop does, with a bound so a hang fails instead of blocking.
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds returns true without
    // a poll, and one met by the last poll still counts even if time has run out. It is called
    // again on each pass, which lets callers sample progress inside it.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        WebRequest::PollAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool PollUntilDone(const WebRequest& request) {
    return PollUntil([&] { return request.IsDone(); });
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Binary mode keeps line ends as given on platforms that would translate them, so sizes and
    // bytes can be compared exactly.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(WebRequest, GetSucceedsWithStatusBodyAndResponseHeaders) {
    LoopbackServer server;
    server.Get("/hello", [](const LoopbackRequest&, LoopbackResponse& res) {
        res.status = 201;
        res.body = "hi there";
        res.contentType = "application/json";
        res.SetHeader("X-Trace", "abc 123");
    });
    auto request = WebRequest::Get(server.Url("/hello?a=1&b=%20x"));
    request->Send();
    EXPECT_FALSE(request->IsDone());
    EXPECT_EQ(request->Result(), WebRequestResult::InProgress);
    ASSERT_TRUE(PollUntilDone(*request));

    EXPECT_EQ(request->Result(), WebRequestResult::Success);
    EXPECT_EQ(request->Error(), "");
    EXPECT_EQ(request->ResponseCode(), 201);
    EXPECT_EQ(request->ResponseText(), "hi there");
    EXPECT_EQ(request->DownloadedBytes(), 8u);
    EXPECT_EQ(request->DownloadProgress(), 1.0f);
    // Header lookup ignores case: the server set X-Trace and the caller asks for x-trace.
    EXPECT_EQ(request->GetResponseHeader("x-trace"), "abc 123");
    EXPECT_EQ(request->GetResponseHeader("Content-Type"), "application/json");
    EXPECT_EQ(request->GetResponseHeader("X-Missing"), "");
    auto received = server.Requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    // The query reaches the server as written, with %20 neither decoded nor escaped a second time.
    EXPECT_EQ(received[0].target, "/hello?a=1&b=%20x");
    EXPECT_EQ(received[0].body, "");
}

TEST(WebRequest, BodiesAndHeadersArriveByteExact) {
    // The explicit length is needed because the text holds a null byte: without it the string
    // would end after line2, at 12 bytes. The 22 are 12 for the two words and the line break, 3
    // for the null, ff and fe, 1 for the space and 6 for the two Chinese characters in UTF-8.
    const std::string binary("line1\r\nline2\0\xff\xfe 中文", 22);
    const std::string big(3 * 1024 * 1024, 'z');  // large enough that curl would ask for 100-continue
    struct Case {
        const char* name;
        std::function<std::unique_ptr<WebRequest>(const std::string& url)> make;
        std::string method;
        std::string body;
    };
    const Case cases[] = {
        {"post binary", [&](const std::string& url) { auto r = WebRequest::Create(url, "POST"); r->SetUploadData(binary); return r; }, "POST", binary},
        {"put big", [&](const std::string& url) { auto r = WebRequest::Create(url, "PUT"); r->SetUploadData(big); return r; }, "PUT", big},
        {"patch empty", [](const std::string& url) { auto r = WebRequest::Create(url, "PATCH"); r->SetUploadData(""); return r; }, "PATCH", ""},
        {"post without upload", [](const std::string& url) { return WebRequest::Create(url, "POST"); }, "POST", ""},
        {"delete", [](const std::string& url) { return WebRequest::Delete(url); }, "DELETE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case, so the list of received requests holds exactly this one.
        LoopbackServer server;
        server.Any("*", "/echo", [](const LoopbackRequest& req, LoopbackResponse& res) { res.body = req.body; });
        auto request = c.make(server.Url("/echo"));
        request->SetRequestHeader("X-Token", "  spaced value ");
        request->SetRequestHeader("x-token", "t-1");  // same name, any case: replaces
        request->Send();
        ASSERT_TRUE(PollUntilDone(*request));
        EXPECT_EQ(request->Result(), WebRequestResult::Success) << request->Error();
        EXPECT_EQ(request->ResponseBytes(), c.body);

        auto received = server.Requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].method, c.method);
        EXPECT_EQ(received[0].body, c.body);
        EXPECT_EQ(received[0].Header("X-Token"), "t-1");
        // Asking for 100-continue would add an Expect header; even the 3 MiB upload has to go out
        // without one.
        EXPECT_FALSE(received[0].HasHeader("Expect"));
        EXPECT_FALSE(received[0].HasHeader("Content-Type"));  // only what the caller sets
        // Apart from DELETE, a length is sent even when there is no body: the empty PATCH and the
        // POST without upload data both announce 0.
        if (c.method != "DELETE") {
            EXPECT_EQ(received[0].Header("Content-Length"), std::to_string(c.body.size()));
        }
    }
}

TEST(WebRequest, CallerContentTypeIsSentAsGiven) {
    LoopbackServer server;
    server.Respond("POST", "/json", 200, "ok");
    auto request = WebRequest::Create(server.Url("/json"), "POST");
    request->SetUploadData("{}");
    request->SetRequestHeader("Content-Type", "application/json");
    EXPECT_EQ(request->GetRequestHeader("content-type"), "application/json");
    request->Send();
    ASSERT_TRUE(PollUntilDone(*request));
    EXPECT_EQ(server.Requests().at(0).Header("Content-Type"), "application/json");
}

TEST(WebRequest, ErrorStatusIsProtocolErrorKeepingStatusAndBody) {
    struct Case {
        int status;
        std::string body;
        std::string errorStart;
    };
    const Case cases[] = {{404, "no such thing", "HTTP/1.1 404"}, {500, "", "HTTP/1.1 500"}, {400, "{\"e\":1}", "HTTP/1.1 400"}};
    LoopbackServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Registers the same path again in each round, and the new answer has to take the place of
        // the one before.
        server.Respond("GET", "/status", c.status, c.body);
        auto request = WebRequest::Get(server.Url("/status"));
        request->Send();
        ASSERT_TRUE(PollUntilDone(*request));
        // An error status is an outcome of its own: the exchange completed, so unlike a lost
        // connection it leaves the code and body readable, even an empty body as with 500.
        EXPECT_EQ(request->Result(), WebRequestResult::ProtocolError);
        EXPECT_EQ(request->ResponseCode(), c.status);
        EXPECT_EQ(request->ResponseText(), c.body);
        // A search with rfind from position 0 can only match at the very start, so this tests for
        // a prefix; the text after the status code is left open.
        EXPECT_EQ(request->Error().rfind(c.errorStart, 0), 0u) << request->Error();
    }
    // 399 and below are still a success.
    server.Respond("GET", "/status", 304, "");
    auto request = WebRequest::Get(server.Url("/status"));
    request->Send();
    ASSERT_TRUE(PollUntilDone(*request));
    EXPECT_EQ(request->Result(), WebRequestResult::Success);
    EXPECT_EQ(request->ResponseCode(), 304);
}

TEST(WebRequest, TimeOutIsConnectionErrorWithStatusZero) {
    LoopbackServer server;
    server.Get("/stall", [](const LoopbackRequest&, LoopbackResponse& res) { res.stall = true; });
    // Headers with status 200 arrive, then the body stops: still status 0 after the time-out.
    server.Get("/half", [](const LoopbackRequest&, LoopbackResponse& res) {
        res.body = std::string(1000, 'h');
        res.stallAfterBytes = 10;
    });
    for (const char* path : {"/stall", "/half"}) {
        SCOPED_TRACE(path);
        auto request = WebRequest::Get(server.Url(path));
        // Has to expire well inside the ten seconds of PollUntil, or the wait would fail before
        // the request does.
        request->SetTimeout(1);
        EXPECT_EQ(request->Timeout(), 1);
        request->Send();
        ASSERT_TRUE(PollUntilDone(*request));
        EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
        EXPECT_EQ(request->ResponseCode(), 0);
        EXPECT_NE(request->Error(), "");
    }
}

TEST(WebRequest, LostConnectionsAreConnectionErrors) {
    LoopbackServer server;
    server.Get("/drop", [](const LoopbackRequest&, LoopbackResponse& res) { res.dropConnection = true; });
    int closedPort = 0;
    {
        // Borrows a port and gives it up at the end of the block, so that the address used below
        // has no server behind it.
        LoopbackServer gone;
        closedPort = gone.Port();
    }
    for (const std::string& url : {server.Url("/drop"), "http://127.0.0.1:" + std::to_string(closedPort) + "/x"}) {
        SCOPED_TRACE(url);
        auto request = WebRequest::Get(url);
        request->Send();
        ASSERT_TRUE(PollUntilDone(*request));
        EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
        EXPECT_EQ(request->ResponseCode(), 0);
        EXPECT_NE(request->Error(), "");
    }
}

TEST(WebRequest, ReadsLocalFilesByPathAndFileUrl) {
    TempDir dir;
    const std::string bytes("packaged\0data\n", 14);
    // A plain path is taken literally: the space, the non-ASCII character, the # and the % would
    // each need escaping in a URL.
    const std::string path = dir.File("a dir 包 #1%.bin");
    WriteFile(path, bytes);
    struct Case {
        std::string url;
        WebRequestResult result;
        std::string body;
    };
    const Case cases[] = {
        {path, WebRequestResult::Success, bytes},
        {"file://" + dir.File("plain.txt"), WebRequestResult::Success, "plain"},
        {dir.File("missing.bin"), WebRequestResult::ConnectionError, ""},
        {"file://" + dir.File("missing.bin"), WebRequestResult::ConnectionError, ""},
    };
    WriteFile(dir.File("plain.txt"), "plain");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto request = WebRequest::Get(c.url);
        request->SetTimeout(30);
        request->Send();
        ASSERT_TRUE(PollUntilDone(*request));
        EXPECT_EQ(request->Result(), c.result) << request->Error();
        EXPECT_EQ(request->ResponseBytes(), c.body);
        // Files have no HTTP status, so the code is 0 on success as well; callers have to look at
        // the result to tell the cases apart.
        EXPECT_EQ(request->ResponseCode(), 0);
        EXPECT_EQ(request->Error().empty(), c.result == WebRequestResult::Success);
    }
}

TEST(WebRequest, AbortStopsATransferInFlight) {
    LoopbackServer server;
    server.Get("/half", [](const LoopbackRequest&, LoopbackResponse& res) {
        res.body = std::string(1 << 20, 'a');
        // Stops at 524288 of 1048576 bytes, which gives the steady half-way point the checks below
        // rely on.
        res.stallAfterBytes = 1 << 19;
    });
    auto request = WebRequest::Get(server.Url("/half"));
    request->Send();
    ASSERT_TRUE(PollUntil([&] { return request->DownloadedBytes() == (1u << 19); }));
    EXPECT_FALSE(request->IsDone());
    EXPECT_FLOAT_EQ(request->DownloadProgress(), 0.5f);

    request->Abort();
    // Abort finishes the request at once, with no poll in between, and keeps the count of bytes
    // received so far.
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(request->Error(), "Request aborted");
    EXPECT_EQ(request->DownloadedBytes(), 1u << 19);
    WebRequest::PollAll();
    request->Abort();  // a second abort changes nothing
    EXPECT_EQ(request->Error(), "Request aborted");
}

TEST(WebRequest, ReleasingARequestInFlightLeavesOthersRunning) {
    LoopbackServer server;
    server.Get("/stall", [](const LoopbackRequest&, LoopbackResponse& res) { res.stall = true; });
    server.Respond("GET", "/ok", 200, "fine");
    auto stalled = WebRequest::Get(server.Url("/stall"));
    auto ok = WebRequest::Get(server.Url("/ok"));
    stalled->Send();
    ok->Send();
    // Polls until the server has seen a request, so that the release below happens after work has
    // begun.
    ASSERT_TRUE(PollUntil([&] { return server.RequestCount() >= 1; }));
    // Destroys the request without aborting it first. Later polls must no longer reach it and must
    // still finish the other one.
    stalled.reset();
    ASSERT_TRUE(PollUntilDone(*ok));
    EXPECT_EQ(ok->ResponseText(), "fine");

    // Released after Dispose: the outcome stays readable, the request cannot be reused.
    ok->Dispose();
    EXPECT_EQ(ok->ResponseText(), "fine");
    EXPECT_THROW(ok->Send(), Engine::ObjectDisposedException);
}

TEST(WebRequest, ChunkedBodyWithoutLengthReportsNoProgressUntilDone) {
    LoopbackServer server;
    server.Get("/chunked", [](const LoopbackRequest&, LoopbackResponse& res) {
        res.body = std::string(300000, 'c');
        res.chunked = true;
    });
    auto request = WebRequest::Get(server.Url("/chunked"));
    request->Send();
    float seenBeforeDone = 0.0f;
    ASSERT_TRUE(PollUntil([&] {
        // Samples only while the request is running, since progress jumps to 1 on completion and
        // would spoil the check that it was 0 before.
        if (!request->IsDone()) seenBeforeDone = std::max(seenBeforeDone, request->DownloadProgress());
        return request->IsDone();
    }));
    EXPECT_EQ(seenBeforeDone, 0.0f);
    EXPECT_EQ(request->DownloadProgress(), 1.0f);
    EXPECT_EQ(request->ResponseBytes(), std::string(300000, 'c'));
}

TEST(WebRequest, BigFileArrivesIntactWithRisingProgress) {
    TempDir dir;
    std::string bytes(9 * 1024 * 1024 + 123, '\0');
    // Fills the file with bytes that change along its length, so that a lost or misplaced piece
    // shows up where a run of zeros would hide it. For i = 1 the product shifted by 13 is 324027,
    // whose low byte is 187.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteFile(dir.File("big.bin"), bytes);
    LoopbackServer server;
    server.ServeFile("/big.bin", dir.File("big.bin"));

    auto request = WebRequest::Get(server.Url("/big.bin"));
    request->Send();
    std::vector<float> progress;
    ASSERT_TRUE(PollUntil([&] {
        progress.push_back(request->DownloadProgress());
        return request->IsDone();
    }));
    ASSERT_EQ(request->Result(), WebRequestResult::Success) << request->Error();
    EXPECT_EQ(request->ResponseBytes().size(), bytes.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 9 MiB.
    EXPECT_TRUE(request->ResponseBytes() == bytes);
    // Equal neighbours are allowed, so progress may stand still between polls but must not fall
    // back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(request->GetResponseHeader("Content-Length"), std::to_string(bytes.size()));
}

TEST(WebRequest, AnswersPastTheBoundFailWithoutBeingHeld) {
    // The error text checked below spells this out as 65536, so the two have to change together.
    constexpr std::uint64_t Bound = 64 * 1024;
    TempDir dir;
    // Sparse: a huge answer on disk that costs nothing, streamed piece by piece by the server.
    std::ofstream(dir.File("huge.bin")).close();
    // 4 GiB, far past the bound, so the request has to be stopped long before the body ends.
    std::filesystem::resize_file(dir.File("huge.bin"), 1ull << 32);
    WriteFile(dir.File("over.bin"), std::string(Bound + 1, 'o'));
    LoopbackServer server;
    server.Get("/huge", [&](const LoopbackRequest&, LoopbackResponse& res) {
        res.status = 503;
        res.bodyFile = dir.File("huge.bin");
        res.SetHeader("Retry-After", "7");
    });
    server.Get("/huge-chunked", [&](const LoopbackRequest&, LoopbackResponse& res) {
        res.bodyFile = dir.File("huge.bin");
        res.chunked = true;
    });
    server.Respond("GET", "/at-bound", 200, std::string(Bound, 'a'));
    server.Get("/over-chunked", [](const LoopbackRequest&, LoopbackResponse& res) {
        res.body = std::string(Bound + 1, 'c');
        res.chunked = true;
    });
    struct Case {
        std::string url;
        std::int64_t status;
        bool tooLarge;
    };
    // The bound is inclusive: 65536 bytes pass and 65537 fail. A chunked answer has no announced
    // length, so it can only be refused once too much has arrived, and a local file is held to the
    // same bound with status 0.
    const Case cases[] = {
        {server.Url("/at-bound"), 200, false},
        {server.Url("/huge"), 503, true},  // refused on its announced length
        {server.Url("/huge-chunked"), 200, true},
        {server.Url("/over-chunked"), 200, true},
        {dir.File("over.bin"), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto request = WebRequest::Get(c.url);
        request->SetMaxResponseBytes(Bound);
        EXPECT_EQ(request->MaxResponseBytes(), Bound);
        request->Send();
        ASSERT_TRUE(PollUntilDone(*request));
        EXPECT_EQ(request->ResponseCode(), c.status);
        EXPECT_EQ(request->ResponseTooLarge(), c.tooLarge);
        if (c.tooLarge) {
            // Being too large takes precedence over the error status: the 503 answer ends as
            // DataProcessingError, not ProtocolError, while its code stays readable.
            EXPECT_EQ(request->Result(), WebRequestResult::DataProcessingError);
            EXPECT_EQ(request->Error(), "Response body larger than the limit of 65536 bytes");
            // Anything received before the limit was hit is not handed out, so a caller cannot
            // mistake a cut body for a whole one.
            EXPECT_EQ(request->ResponseBytes(), "");
        } else {
            EXPECT_EQ(request->Result(), WebRequestResult::Success) << request->Error();
            EXPECT_EQ(request->ResponseBytes().size(), Bound);
        }
    }
    // What arrived with the headers stays readable.
    auto request = WebRequest::Get(server.Url("/huge"));
    request->SetMaxResponseBytes(Bound);
    request->Send();
    ASSERT_TRUE(PollUntilDone(*request));
    EXPECT_EQ(request->GetResponseHeader("Retry-After"), "7");
    // Without a bound the same request reads on, as downloads to files do.
    auto unbounded = WebRequest::Get(server.Url("/over-chunked"));
    unbounded->Send();
    ASSERT_TRUE(PollUntilDone(*unbounded));
    EXPECT_EQ(unbounded->ResponseBytes().size(), Bound + 1);
}

TEST(WebRequest, SlowAnswerWithinTheTimeOutSucceeds) {
    LoopbackServer server;
    server.Get("/slow", [](const LoopbackRequest&, LoopbackResponse& res) {
        // 300 ms is a noticeable wait that still ends well before the time-out.
        res.delayMilliseconds = 300;
        res.body = "late but fine";
    });
    auto request = WebRequest::Get(server.Url("/slow"));
    request->SetTimeout(5);
    request->Send();
    ASSERT_TRUE(PollUntilDone(*request));
    EXPECT_EQ(request->Result(), WebRequestResult::Success) << request->Error();
    EXPECT_EQ(request->ResponseText(), "late but fine");
}

TEST(WebRequest, FollowsRedirectsToTheWebButNeverToLocalFiles) {
    LoopbackServer server;
    server.Get("/moved", [](const LoopbackRequest&, LoopbackResponse& res) {
        res.status = 302;
        res.SetHeader("Location", "/final");
        res.SetHeader("X-First", "1");
    });
    server.Get("/final", [](const LoopbackRequest&, LoopbackResponse& res) { res.body = "landed"; });
    TempDir dir;
    const std::string secret = dir.File("secret.txt");
    WriteFile(secret, "local secret");
    server.Get("/to-file", [secret](const LoopbackRequest&, LoopbackResponse& res) {
        // Points a web request at a file that exists, so the empty body below shows that it was
        // not read, not that it was missing.
        res.status = 302;
        res.SetHeader("Location", "file://" + secret);
    });

    auto moved = WebRequest::Get(server.Url("/moved"));
    moved->Send();
    ASSERT_TRUE(PollUntilDone(*moved));
    EXPECT_EQ(moved->Result(), WebRequestResult::Success);
    EXPECT_EQ(moved->ResponseText(), "landed");
    EXPECT_EQ(moved->GetResponseHeader("X-First"), "");  // headers are the final response's

    auto toFile = WebRequest::Get(server.Url("/to-file"));
    toFile->Send();
    ASSERT_TRUE(PollUntilDone(*toFile));
    EXPECT_NE(toFile->Result(), WebRequestResult::Success);
    EXPECT_EQ(toFile->ResponseText(), "");
}

TEST(WebRequest, RefusesPlainHttpWhenInsecureIsForbidden) {
    LoopbackServer server;
    server.Respond("GET", "/x", 200, "x");
    TempDir dir;
    WriteFile(dir.File("local.txt"), "local");
    EXPECT_TRUE(WebRequest::AllowInsecureHttp());

    WebRequest::SetAllowInsecureHttp(false);
    auto refused = WebRequest::Get(server.Url("/x"));
    try {
        refused->Send();
        FAIL() << "plain http was started";
    } catch (const Engine::InvalidOperationException& e) {
        EXPECT_NE(std::string(e.Message()).find("Insecure"), std::string::npos) << e.Message();
    }
    // A refused Send leaves the request unstarted: it is not done, and the server saw no traffic.
    EXPECT_FALSE(refused->IsDone());
    EXPECT_EQ(server.RequestCount(), 0u);

    // Local files are not cleartext network traffic.
    auto local = WebRequest::Get(dir.File("local.txt"));
    local->Send();
    ASSERT_TRUE(PollUntilDone(*local));
    EXPECT_EQ(local->ResponseText(), "local");

    // The setting is static and other tests talk plain http to the loopback server, so it has to
    // be switched back on.
    WebRequest::SetAllowInsecureHttp(true);
    auto allowed = WebRequest::Get(server.Url("/x"));
    allowed->Send();
    ASSERT_TRUE(PollUntilDone(*allowed));
    EXPECT_EQ(allowed->ResponseText(), "x");
}

TEST(WebRequest, MisuseIsRefused) {
    // Creating a request from a blank address is accepted; the refusal comes from Send.
    auto blank = WebRequest::Get("  ");
    EXPECT_THROW(blank->Send(), Engine::InvalidOperationException);

    EXPECT_THROW(WebRequest::Create("http://127.0.0.1/", "GET X"), Engine::ArgumentException);
    auto request = WebRequest::Get("http://127.0.0.1:1/");
    // A line break in a value would end the header and start another one, so the value is refused
    // as a whole.
    EXPECT_THROW(request->SetRequestHeader("X-Bad", "a\r\nInjected: 1"), Engine::ArgumentException);
    EXPECT_THROW(request->SetRequestHeader("Bad Name", "v"), Engine::ArgumentException);

    // Sending freezes the request: from here on a second Send and the setters below throw. No
    // server or poll is needed, as only the started state matters.
    request->Send();
    EXPECT_THROW(request->Send(), Engine::InvalidOperationException);
    EXPECT_THROW(request->SetRequestHeader("X-Late", "v"), Engine::InvalidOperationException);
    EXPECT_THROW(request->SetUploadData("late"), Engine::InvalidOperationException);
    EXPECT_THROW(request->SetMaxResponseBytes(1), Engine::InvalidOperationException);
}

TEST(WebRequest, UrlWithoutSupportedSchemeFailsAsARequest) {
    for (const char* url : {"code/AOT/meta.dll", "ftp://127.0.0.1/file"}) {
        SCOPED_TRACE(url);
        auto request = WebRequest::Get(url);
        // Unlike a blank address, a relative path or an unsupported scheme does not make Send
        // throw; the failure comes later as a ConnectionError, through the same polling as for a
        // network failure.
        request->Send();
        EXPECT_FALSE(request->IsDone());
        ASSERT_TRUE(PollUntilDone(*request));
        EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
        EXPECT_NE(request->Error(), "");
    }
}

}  // namespace
