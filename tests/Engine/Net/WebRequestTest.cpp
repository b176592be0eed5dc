/*
 * Drives WebRequest against loopback servers and local files and checks results, error texts,
 * headers, progress and size limits. A test creates a request, configures it, calls Send, and then
 * polls through PollUntil, since transfers report their completion through WebRequest::PollAll.
 * Configuration has to come before Send, and the tests near the end check that late changes throw.
 * The last test runs its server in a child process, so that threads and sockets counted in this
 * process belong to the client side. Some switches, such as the one for plain http, are shared by
 * the whole process and are put back by the test that changes them.
 */
#include "Engine/Net/WebRequest.h"

#include "Engine/Core/Application.h"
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
#include <set>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Engine::WebRequest;
using Engine::WebRequestResult;
using Engine::Testing::LoopbackRequest;
using Engine::Testing::LoopbackResponse;
using Engine::Testing::LoopbackServer;
using Engine::Testing::TempDir;

// Drives requests the way the frame loop does, with a bound so a hang fails instead of blocking.
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The steady clock keeps the limit right when the wall clock is changed. The condition is
    // tested before the deadline and before polling, so one that already holds returns true
    // without a PollAll.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        WebRequest::PollAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The request must have been sent: one that was not stays "not done" and uses up the full limit.
bool PollUntilDone(const WebRequest& request) {
    return PollUntil([&] { return request.IsDone(); });
}

// Replaces an existing file. The stream closes at the end of the function, so the bytes are
// readable as soon as it returns.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Nine MiB of patterned bytes served as the file "/big.bin"; returns the bytes.
std::string ServeBigFile(const TempDir& dir, LoopbackServer& server) {
    // 9 * 1048576 + 123 = 9437307 bytes: the odd tail makes the last piece of a transfer a partial
    // one.
    std::string bytes(9 * 1024 * 1024 + 123, '\0');
    // The value depends on the index, so a lost, repeated or shifted piece shows when the bytes
    // are compared.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteFile(dir.File("big.bin"), bytes);
    server.ServeFile("/big.bin", dir.File("big.bin"));
    return bytes;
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
    // Send only starts the transfer. Even a quick answer is not seen as done until PollAll has
    // run.
    EXPECT_FALSE(request->IsDone());
    EXPECT_EQ(request->Result(), WebRequestResult::InProgress);
    ASSERT_TRUE(PollUntilDone(*request));

    EXPECT_EQ(request->Result(), WebRequestResult::Success);
    EXPECT_EQ(request->Error(), "");
    EXPECT_EQ(request->ResponseCode(), 201);
    EXPECT_EQ(request->ResponseText(), "hi there");
    // "hi there" is 8 bytes. The header lookups below use other casing than the server did,
    // because header names ignore case.
    EXPECT_EQ(request->DownloadedBytes(), 8u);
    EXPECT_EQ(request->DownloadProgress(), 1.0f);
    EXPECT_EQ(request->GetResponseHeader("x-trace"), "abc 123");
    EXPECT_EQ(request->GetResponseHeader("Content-Type"), "application/json");
    EXPECT_EQ(request->GetResponseHeader("X-Missing"), "");
    auto received = server.Requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    // The query goes out as written: %20 is neither decoded nor escaped a second time.
    EXPECT_EQ(received[0].target, "/hello?a=1&b=%20x");
    EXPECT_EQ(received[0].body, "");
}

TEST(WebRequest, BodiesAndHeadersArriveByteExact) {
    // The length is given because of the embedded zero byte, at which a plain literal would end:
    // 12 bytes before it, the zero, \xff, \xfe, a space and two characters of 3 UTF-8 bytes make
    // 22.
    const std::string binary("line1\r\nline2\0\xff\xfe 中文", 22);
    const std::string big(3 * 1024 * 1024, 'z');  // large enough that curl would ask for 100-continue
    struct Case {
        const char* name;
        // Builds the unsent request from the URL, as the server and its port are new for each
        // case.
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
        LoopbackServer server;
        // Sends the body straight back, so one round trip checks both the upload and the download.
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
        EXPECT_FALSE(received[0].HasHeader("Expect"));
        EXPECT_FALSE(received[0].HasHeader("Content-Type"));  // only what the caller sets
        // A DELETE without a body need not announce a length. The other methods must, even when
        // empty: "patch empty" and "post without upload" send Content-Length 0.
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
    // Stored under "Content-Type" and read back in lower case: the lookup on the request side
    // ignores case too.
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
        // The path is registered again for each case on the same server, and the newest answer has
        // to be the one served.
        server.Respond("GET", "/status", c.status, c.body);
        auto request = WebRequest::Get(server.Url("/status"));
        request->Send();
        ASSERT_TRUE(PollUntilDone(*request));
        EXPECT_EQ(request->Result(), WebRequestResult::ProtocolError);
        EXPECT_EQ(request->ResponseCode(), c.status);
        EXPECT_EQ(request->ResponseText(), c.body);
        // rfind with position 0 tests for a prefix: it gives 0 when the error starts with the text
        // and npos otherwise. The reason phrase after the status is left open.
        EXPECT_EQ(request->Error().rfind(c.errorStart, 0), 0u) << request->Error();
    }
    // 399 and below are still a success.
    server.Respond("GET", "/status", 304, "");
    // 304 lies between the 2xx codes and the error range, so it shows where the line is drawn: 400
    // above is a ProtocolError, 304 is not.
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
        // 10 of the 1000 announced bytes are sent, so the status line and headers have been
        // received when the time-out strikes.
        res.stallAfterBytes = 10;
    });
    for (const char* path : {"/stall", "/half"}) {
        SCOPED_TRACE(path);
        auto request = WebRequest::Get(server.Url(path));
        request->SetTimeout(1);
        EXPECT_EQ(request->Timeout(), 1);
        request->Send();
        ASSERT_TRUE(PollUntilDone(*request));
        EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
        // For "/half" a 200 was already received, yet it must not be reported: a caller that looks
        // at the code alone would take the cut-off body for an answer.
        EXPECT_EQ(request->ResponseCode(), 0);
        EXPECT_NE(request->Error(), "");
    }
}

TEST(WebRequest, LostConnectionsAreConnectionErrors) {
    LoopbackServer server;
    server.Get("/drop", [](const LoopbackRequest&, LoopbackResponse& res) { res.dropConnection = true; });
    int closedPort = 0;
    {
        // Takes a free port and gives it back at the end of the scope, which leaves a port number
        // that nothing is expected to listen on. Connecting to it is then refused.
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
    // 8 letters, a zero byte, "data" and a newline: 14 bytes, with the length given so that the
    // zero does not end the string.
    const std::string bytes("packaged\0data\n", 14);
    // In a URL '#' would start a fragment and '%' an escape. A plain path must be opened as it
    // stands, with these, the spaces and the non-ASCII letter untouched.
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
    // The table above holds just the name, so writing the file here is early enough: the loop
    // below is the first to open it.
    WriteFile(dir.File("plain.txt"), "plain");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto request = WebRequest::Get(c.url);
        request->SetTimeout(30);
        request->Send();
        ASSERT_TRUE(PollUntilDone(*request));
        EXPECT_EQ(request->Result(), c.result) << request->Error();
        EXPECT_EQ(request->ResponseBytes(), c.body);
        // A file read has no HTTP status, so the code is 0 on success as well as on failure.
        // Callers have to look at Result.
        EXPECT_EQ(request->ResponseCode(), 0);
        // Ties the two together in both directions: an error text for each failure, none for a
        // success.
        EXPECT_EQ(request->Error().empty(), c.result == WebRequestResult::Success);
    }
}

TEST(WebRequest, AbortStopsATransferInFlight) {
    LoopbackServer server;
    // Announces 1048576 bytes and stops after 524288, which holds the transfer at exactly one half
    // for as long as the test needs.
    server.Get("/half", [](const LoopbackRequest&, LoopbackResponse& res) {
        res.body = std::string(1 << 20, 'a');
        res.stallAfterBytes = 1 << 19;
    });
    auto request = WebRequest::Get(server.Url("/half"));
    request->Send();
    // The exact count is reachable because the server stalls there. Waiting for it makes the
    // progress below 524288 / 1048576 = 0.5.
    ASSERT_TRUE(PollUntil([&] { return request->DownloadedBytes() == (1u << 19); }));
    EXPECT_FALSE(request->IsDone());
    EXPECT_FLOAT_EQ(request->DownloadProgress(), 0.5f);

    request->Abort();
    // Abort takes effect at once, with no PollAll in between.
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(request->Error(), "Request aborted");
    EXPECT_EQ(request->DownloadedBytes(), 1u << 19);
    // Polling after the abort must not bring the transfer back or replace its outcome.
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
    // At least one of the two has reached the server, so the release below happens with transfers
    // really under way.
    ASSERT_TRUE(PollUntil([&] { return server.RequestCount() >= 1; }));
    // Destroys a request that has not finished. Its transfer must be taken out without disturbing
    // the one that shares the polling.
    stalled.reset();
    ASSERT_TRUE(PollUntilDone(*ok));
    EXPECT_EQ(ok->ResponseText(), "fine");

    // Released after Dispose: the outcome stays readable, the request cannot be reused.
    ok->Dispose();
    EXPECT_EQ(ok->ResponseText(), "fine");
    // Dispose ends the use of the request, not the reading of its outcome: a new Send throws
    // instead of starting over.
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
    // Keeps the highest progress seen while the transfer ran. It must remain 0, since a chunked
    // answer tells no total to measure against.
    float seenBeforeDone = 0.0f;
    ASSERT_TRUE(PollUntil([&] {
        if (!request->IsDone()) seenBeforeDone = std::max(seenBeforeDone, request->DownloadProgress());
        return request->IsDone();
    }));
    EXPECT_EQ(seenBeforeDone, 0.0f);
    // Once done, progress is 1 although the total was never announced.
    EXPECT_EQ(request->DownloadProgress(), 1.0f);
    EXPECT_EQ(request->ResponseBytes(), std::string(300000, 'c'));
}

TEST(WebRequest, BigFileArrivesIntactWithRisingProgress) {
    LoopbackServer server;
    TempDir dir;
    const std::string bytes = ServeBigFile(dir, server);

    auto request = WebRequest::Get(server.Url("/big.bin"));
    request->Send();
    // One sample for each poll. Being sorted proves that progress never falls; equal neighbours
    // are allowed.
    std::vector<float> progress;
    ASSERT_TRUE(PollUntil([&] {
        progress.push_back(request->DownloadProgress());
        return request->IsDone();
    }));
    ASSERT_EQ(request->Result(), WebRequestResult::Success) << request->Error();
    EXPECT_EQ(request->ResponseBytes().size(), bytes.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of nine MiB.
    EXPECT_TRUE(request->ResponseBytes() == bytes);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(request->GetResponseHeader("Content-Length"), std::to_string(bytes.size()));
}

TEST(WebRequest, AnswersPastTheBoundFailWithoutBeingHeld) {
    // 64 * 1024 = 65536, the number the error text below has to name. As a constant expression it
    // can be used in lambdas that capture nothing.
    constexpr std::uint64_t Bound = 64 * 1024;
    TempDir dir;
    // Sparse: a huge answer on disk that costs nothing, streamed piece by piece by the server.
    std::ofstream(dir.File("huge.bin")).close();
    // 1 << 32 bytes is 4 GiB, far more than a client that held or read the whole answer could
    // hide.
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
    // Exactly 65536 bytes must pass while 65537 must not: the limit itself is still allowed.
    server.Respond("GET", "/at-bound", 200, std::string(Bound, 'a'));
    server.Get("/over-chunked", [](const LoopbackRequest&, LoopbackResponse& res) {
        // One byte too many, and no announced length, so the excess can be found only by counting
        // what arrives.
        res.body = std::string(Bound + 1, 'c');
        res.chunked = true;
    });
    struct Case {
        std::string url;
        // The status that must be reported even though the body is refused; 0 for the local file.
        std::int64_t status;
        bool tooLarge;
    };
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
            EXPECT_EQ(request->Result(), WebRequestResult::DataProcessingError);
            EXPECT_EQ(request->Error(), "Response body larger than the limit of 65536 bytes");
            // Bytes that arrived before the limit was passed are dropped, so a caller cannot
            // mistake a part for the whole.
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

TEST(WebRequest, DownloadToFileWritesTheBodyAsItArrivesAndHoldsNothing) {
    LoopbackServer server;
    TempDir dir;
    const std::string bytes = ServeBigFile(dir, server);
    // An earlier file of the same name is replaced, not appended to.
    WriteFile(dir.File("out.bin"), std::string(20 * 1024 * 1024, 'x'));

    auto request = WebRequest::Get(server.Url("/big.bin"));
    // The limit equals the size of the body, so this also checks the edge for downloads to a file.
    request->SetMaxResponseBytes(bytes.size());
    request->SetDownloadFile(dir.File("out.bin"));
    EXPECT_EQ(request->DownloadFile(), dir.File("out.bin"));
    request->Send();
    std::vector<float> progress;
    ASSERT_TRUE(PollUntil([&] {
        progress.push_back(request->DownloadProgress());
        // Checked at each poll, not just at the end, so a body held in memory for a while and
        // released later would be noticed.
        EXPECT_TRUE(request->ResponseBytes().empty());
        return request->IsDone();
    }));
    ASSERT_EQ(request->Result(), WebRequestResult::Success) << request->Error();
    EXPECT_TRUE(request->ResponseBytes().empty());
    // The count still covers the whole body, although none of it can be read from the request.
    EXPECT_EQ(request->DownloadedBytes(), bytes.size());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    std::ifstream in(dir.File("out.bin"), std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes);
}

TEST(WebRequest, DownloadToFileThatFailsLeavesNoFile) {
    // 1 << 20 = 1048576, the number in the expected error texts. "/half" stops at half of it,
    // 524288 bytes.
    constexpr std::uint64_t Bound = 1 << 20;
    TempDir dir;
    // Sparse: 4 GiB on disk for nothing; a client that gives up at the bound stops the stream.
    std::ofstream(dir.File("huge.bin")).close();
    std::filesystem::resize_file(dir.File("huge.bin"), 1ull << 32);
    LoopbackServer server;
    server.Get("/huge-chunked", [&](const LoopbackRequest&, LoopbackResponse& res) {
        res.bodyFile = dir.File("huge.bin");
        res.chunked = true;
    });
    // Served with its length known, while "/huge-chunked" hides it. The first can be refused on
    // the announcement, the second only while data arrives.
    server.ServeFile("/huge", dir.File("huge.bin"));
    server.Respond("GET", "/missing", 404, "not here");
    server.Get("/half", [](const LoopbackRequest&, LoopbackResponse& res) {
        res.body = std::string(Bound, 'h');
        res.stallAfterBytes = Bound / 2;
    });
    struct Case {
        std::string url;
        std::string file;
        WebRequestResult result;
        std::string error;  // start of the error text
        // Makes the polling loop call Abort once 524288 bytes are in, since "/half" would
        // otherwise stall until the loop's limit.
        bool abortHalfway;
    };
    // The last case asks for a page that gives 404 but names a file in a folder that does not
    // exist: the failure to write is what must be reported, not the status.
    const Case cases[] = {
        {server.Url("/huge-chunked"), dir.File("a.part"), WebRequestResult::DataProcessingError,
         "Response body larger than the limit of 1048576 bytes", false},
        {server.Url("/huge"), dir.File("b.part"), WebRequestResult::DataProcessingError,
         "Response body larger than the limit of 1048576 bytes", false},
        {server.Url("/missing"), dir.File("c.part"), WebRequestResult::ProtocolError, "HTTP/1.1 404", false},
        {server.Url("/half"), dir.File("d.part"), WebRequestResult::ConnectionError, "Request aborted", true},
        {server.Url("/missing"), dir.File("no-such-folder/e.part"), WebRequestResult::DataProcessingError,
         "Could not write the download file " + dir.File("no-such-folder/e.part") + ": ", false},
    };
    for (const Case& c : cases) {
        // Two cases share the URL "/missing", so the trace names the file as well.
        SCOPED_TRACE(c.url + " -> " + c.file);
        auto request = WebRequest::Get(c.url);
        request->SetMaxResponseBytes(Bound);
        request->SetDownloadFile(c.file);
        request->Send();
        std::uintmax_t largest = 0;
        ASSERT_TRUE(PollUntil([&] {
            // The file may not exist yet, or not any more. With an error_code, file_size reports
            // that instead of throwing, and the sample is skipped.
            std::error_code ec;
            const std::uintmax_t size = std::filesystem::file_size(c.file, ec);
            if (!ec) largest = std::max(largest, size);
            // Aborting inside the condition is seen at once: IsDone on the next line is already
            // true.
            if (c.abortHalfway && request->DownloadedBytes() == Bound / 2) request->Abort();
            return request->IsDone();
        }));
        EXPECT_EQ(request->Result(), c.result);
        EXPECT_EQ(request->Error().rfind(c.error, 0), 0u) << request->Error();
        // The largest size seen while polling: the bytes past the limit must not reach the disk
        // even for a moment, as far as the samples can tell.
        EXPECT_LE(largest, Bound);
        // Holds for failures of the server, the limit, the abort and the folder alike: a partial
        // file could be taken for a finished download.
        EXPECT_FALSE(std::filesystem::exists(c.file));
    }
    // The 4 GiB answers were cut off near the bound, not read to their end.
    EXPECT_LT(server.BodyBytesSent(), 64u * 1024 * 1024);
}

TEST(WebRequest, SlowAnswerWithinTheTimeOutSucceeds) {
    LoopbackServer server;
    server.Get("/slow", [](const LoopbackRequest&, LoopbackResponse& res) {
        // 300 ms of silence before the answer, well inside the time-out set below. Waiting alone
        // must not count as a failure.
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
        // A path without scheme or host, which has to be resolved against the URL that answered.
        res.SetHeader("Location", "/final");
        res.SetHeader("X-First", "1");
    });
    server.Get("/final", [](const LoopbackRequest&, LoopbackResponse& res) { res.body = "landed"; });
    TempDir dir;
    const std::string secret = dir.File("secret.txt");
    WriteFile(secret, "local secret");
    // Captures the path by value, so the handler does not depend on the local string while the
    // server runs.
    server.Get("/to-file", [secret](const LoopbackRequest&, LoopbackResponse& res) {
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
    // How the refusal is reported is left open. What matters is that a web answer cannot turn the
    // request into a read of a local file, so the text must not appear.
    EXPECT_NE(toFile->Result(), WebRequestResult::Success);
    EXPECT_EQ(toFile->ResponseText(), "");
}

TEST(WebRequest, RefusesPlainHttpWhenInsecureIsForbidden) {
    LoopbackServer server;
    server.Respond("GET", "/x", 200, "x");
    TempDir dir;
    WriteFile(dir.File("local.txt"), "local");
    EXPECT_TRUE(WebRequest::AllowInsecureHttp());

    // The switch is static and affects later requests of the whole process, which is why it is
    // turned on again further down.
    WebRequest::SetAllowInsecureHttp(false);
    auto refused = WebRequest::Get(server.Url("/x"));
    try {
        refused->Send();
        // Reached only if Send did not throw. The try block is used instead of EXPECT_THROW so
        // that the message can be looked at.
        FAIL() << "plain http was started";
    } catch (const Engine::InvalidOperationException& e) {
        EXPECT_NE(std::string(e.Message()).find("Insecure"), std::string::npos) << e.Message();
    }
    // A refused Send leaves the request unstarted: it has no outcome, and nothing has gone out to
    // the server.
    EXPECT_FALSE(refused->IsDone());
    EXPECT_EQ(server.RequestCount(), 0u);

    // Local files are not cleartext network traffic.
    auto local = WebRequest::Get(dir.File("local.txt"));
    local->Send();
    ASSERT_TRUE(PollUntilDone(*local));
    EXPECT_EQ(local->ResponseText(), "local");

    // Puts the default back for tests that follow in the same process, and shows that requests
    // made from now on work again.
    WebRequest::SetAllowInsecureHttp(true);
    auto allowed = WebRequest::Get(server.Url("/x"));
    allowed->Send();
    ASSERT_TRUE(PollUntilDone(*allowed));
    EXPECT_EQ(allowed->ResponseText(), "x");
}

TEST(WebRequest, MisuseIsRefused) {
    // Get accepts the blank URL; the refusal comes at Send.
    auto blank = WebRequest::Get("  ");
    EXPECT_THROW(blank->Send(), Engine::InvalidOperationException);

    // A space would end the method on the request line, so the name is refused as soon as the
    // request is created.
    EXPECT_THROW(WebRequest::Create("http://127.0.0.1/", "GET X"), Engine::ArgumentException);
    auto request = WebRequest::Get("http://127.0.0.1:1/");
    // A line break in the value would end this header and start another one. A name with a space
    // is not a valid header name either.
    EXPECT_THROW(request->SetRequestHeader("X-Bad", "a\r\nInjected: 1"), Engine::ArgumentException);
    EXPECT_THROW(request->SetRequestHeader("Bad Name", "v"), Engine::ArgumentException);

    // No server is needed: the request is never polled, so it counts as sent for the checks that
    // follow, whatever becomes of the connection.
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
        request->Send();
        // Unlike the blank URL, these do not throw at Send. The failure arrives through polling,
        // so callers handle it like any other failed transfer.
        EXPECT_FALSE(request->IsDone());
        ASSERT_TRUE(PollUntilDone(*request));
        EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
        EXPECT_NE(request->Error(), "");
    }
}

// A loopback server in a child process: every thread and socket then left in this process
// belongs to the transfers under test. GET /stall is never answered (the child reports its
// arrival on a pipe); GET /ok answers "fine". The child ends when this object goes.
class ChildServer {
public:
    ChildServer() {
        // The port goes from child to parent, and so does one byte for each stalled request.
        // Nothing is written to the control pipe: closing it is the signal to stop.
        int portPipe[2], arrivedPipe[2], controlPipe[2];
        if (pipe(portPipe) != 0 || pipe(arrivedPipe) != 0 || pipe(controlPipe) != 0) throw std::runtime_error("pipe");
        // Forked before LoopbackServer exists, so the server's threads and sockets are created in
        // the child alone.
        _pid = fork();
        if (_pid == 0) {
            // The child's copy of the write end has to go. While it stayed open, the read below
            // would never see the end of the pipe, and the child would not stop.
            close(controlPipe[1]);
            {
                // The inner scope destroys the server before _exit, which runs no destructors.
                LoopbackServer server;
                const int arrived = arrivedPipe[1];
                server.Get("/stall", [arrived](const LoopbackRequest&, LoopbackResponse& res) {
                    (void)!write(arrived, "x", 1);
                    res.stall = true;
                });
                server.Respond("GET", "/ok", 200, "fine");
                // Sent after both routes are registered, so a parent that knows the port can use
                // them at once.
                const int port = server.Port();
                (void)!write(portPipe[1], &port, sizeof port);
                char byte;
                // Blocks until the parent closes its end, by the destructor or by ending in any
                // way. read then returns 0 and the loop stops.
                while (read(controlPipe[0], &byte, 1) > 0) {
                }
            }
            // Skips exit handlers and the flushing of stdio buffers, both of which the child
            // copied from the test process.
            _exit(0);
        }
        // The parent keeps one end of each pipe. With the child as the only writer left, the read
        // of the port returns 0 instead of hanging if the child dies early.
        close(portPipe[1]);
        close(arrivedPipe[1]);
        close(controlPipe[0]);
        _arrived = arrivedPipe[0];
        _control = controlPipe[1];
        // Waits for the child to report. The int crosses as raw bytes, which works because both
        // sides are the same program; a short read leaves port 0.
        if (read(portPipe[0], &_port, sizeof _port) != sizeof _port) _port = 0;
        close(portPipe[0]);
    }
    ~ChildServer() {
        // Closing the control pipe is what ends the child, so it must come before waitpid, which
        // would otherwise wait for ever. waitpid then collects the child so that no zombie stays
        // behind.
        close(_control);
        close(_arrived);
        int status = 0;
        waitpid(_pid, &status, 0);
    }

    std::string Url(const std::string& path) const { return "http://localhost:" + std::to_string(_port) + path; }
    // Whether a request for /stall has arrived by now.
    bool StallArrived() const {
        pollfd fd{_arrived, POLLIN, 0};
        // A time-out of 0 returns at once. The byte is not read, so once this has been true it
        // stays true.
        return poll(&fd, 1, 0) == 1;
    }

private:
    pid_t _pid = -1;
    int _port = 0;
    int _arrived = -1;
    int _control = -1;
};

// The entry names of a folder as a set, so two listings compare equal whatever order the file
// system gives them in.
std::set<std::string> Entries(const char* folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// Counts this process's open sockets. Entries in /proc/self/fd are links, and those of sockets
// point to a text starting with "socket:". Pipes and files are left out, so the pipes to
// ChildServer do not count.
int OpenSockets() {
    int count = 0;
    for (const std::string& fd : Entries("/proc/self/fd")) {
        // The listing includes the descriptor that was open for reading the folder itself, which
        // is closed by now. The error_code lets such entries be skipped instead of throwing.
        std::error_code ec;
        const auto target = std::filesystem::read_symlink("/proc/self/fd/" + fd, ec);
        if (!ec && target.string().rfind("socket:", 0) == 0) ++count;
    }
    return count;
}

TEST(WebRequest, EngineShutdownEndsTransfersInFlightAndLeavesNoThreadOrSocket) {
    ChildServer server;
    // A sanitizer's runtime may keep a thread of its own; nothing else runs before the first request.
    const std::set<std::string> threads = Entries("/proc/self/task");
    // Both counts are taken after the child is started and before the first request, so they are
    // the state that a shutdown has to restore.
    const int sockets = OpenSockets();

    // Held the way static state holds a telemetry send: no routine or object owns it.
    auto stalled = WebRequest::Get(server.Url("/stall"));
    auto local = WebRequest::Get("/no/such/file");
    stalled->Send();
    local->Send();
    // Makes sure that the connection is open and waiting for an answer; a shutdown before that
    // would test less.
    ASSERT_TRUE(PollUntil([&] { return server.StallArrived(); }));
    EXPECT_FALSE(stalled->IsDone());

    Engine::Application::Shutdown();
    EXPECT_TRUE(stalled->IsDone());
    EXPECT_EQ(stalled->Result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(stalled->Error(), "Request aborted");
    EXPECT_TRUE(local->IsDone());
    // Compares thread ids and not just their number, so a thread that ended and was replaced by
    // another would be noticed.
    EXPECT_EQ(Entries("/proc/self/task"), threads);
    EXPECT_EQ(OpenSockets(), sockets);
    stalled.reset();  // released after the shutdown, as static destruction does

    // The transfer library starts again for the next request.
    auto again = WebRequest::Get(server.Url("/ok"));
    again->Send();
    ASSERT_TRUE(PollUntilDone(*again));
    EXPECT_EQ(again->Result(), WebRequestResult::Success) << again->Error();
    EXPECT_EQ(again->ResponseText(), "fine");
    // The same clean state must follow from ending the transfers directly, without shutting down
    // the application, and also after an earlier shutdown and restart.
    WebRequest::ShutdownAll();
    EXPECT_EQ(Entries("/proc/self/task"), threads);
    EXPECT_EQ(OpenSockets(), sockets);
}

}  // namespace
