// In-process HTTP server on 127.0.0.1 (ephemeral port) for tests of every network road.
// It listens from the constructor on its own threads and stops in the destructor, which also ends
// every stalled or delayed answer. Routes, the request record and all accessors are thread-safe;
// handlers run on server threads, so what they touch must be thread-safe too.
// Misbehaviour is asked for per answer: delay, stall, stall mid-body, drop the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Engine::Testing {

struct LoopbackRequest {
    std::string method;
    std::string path;    // decoded, without the query
    std::string target;  // the request target exactly as sent (path and raw query)
    std::string query;   // raw text after '?'; "" when none
    std::multimap<std::string, std::string> params;              // decoded query parameters
    // As received, grouped by name; the server library drops headers whose value is empty.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First value of a header (name ignoring case); "" when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    // First value of a decoded query parameter; "" when absent.
    std::string Param(std::string_view name) const;
    bool HasParam(std::string_view name) const;
};

struct LoopbackResponse {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;

    // Streams the body from this file instead of `body` (Content-Length from the file size).
    std::string bodyFile;
    // Streams the body from shared bytes instead of `body`, without copying them per request.
    std::shared_ptr<const std::string> sharedBody;
    // Sends the body with chunked transfer encoding (no Content-Length).
    bool chunked = false;

    // Waits this long before answering (cut short when the server stops).
    int delayMilliseconds = 0;
    // Never answers; the connection stays open until the server stops.
    bool stall = false;
    // Sends the headers (with the full Content-Length) and this many body bytes, then stalls.
    std::optional<std::size_t> stallAfterBytes;
    // Closes the connection without sending anything.
    bool dropConnection = false;

    void SetHeader(std::string name, std::string value);
};

using LoopbackHandler = std::function<void(const LoopbackRequest&, LoopbackResponse&)>;

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const;
    // "http://127.0.0.1:PORT"
    std::string BaseUrl() const;
    // BaseUrl() + path (path should start with '/').
    std::string Url(std::string_view path) const;

    // A path matches exactly, or by prefix when it ends in '*'. The newest matching route wins,
    // so a test can override an earlier one. HEAD is served by GET routes. Unrouted: 404 "Not Found".
    void Get(std::string path, LoopbackHandler handler);
    void Post(std::string path, LoopbackHandler handler);
    void Put(std::string path, LoopbackHandler handler);
    void Delete(std::string path, LoopbackHandler handler);
    // method "*" matches every method.
    void Any(std::string method, std::string path, LoopbackHandler handler);

    // Canned answers.
    void Respond(std::string method, std::string path, int status, std::string body,
                 std::string contentType = "text/plain");
    // GET of path streams the file (for big downloads).
    void ServeFile(std::string path, std::string filePath,
                   std::string contentType = "application/octet-stream");
    // GET of path streams these bytes; they are kept once, not copied per request.
    void ServeBytes(std::string path, std::string bytes,
                    std::string contentType = "application/octet-stream");

    // Every request received so far, in arrival order (recorded before its handler runs).
    std::vector<LoopbackRequest> Requests() const;
    std::size_t RequestCount() const;
    // Body bytes of streamed answers (files, shared bytes, chunked) handed to the connections so
    // far: how far a client that gave up early let an answer run.
    std::uint64_t BodyBytesSent() const;
    // Blocks until at least count requests arrived; false on time-out.
    bool WaitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void ClearRequests();

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace Engine::Testing
