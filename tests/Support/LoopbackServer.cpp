/*
 * Runs an HTTP server inside the test process whose answers can be late, cut short or never sent.
 * The library accepts a connection and hands it to ConnectionServer, which serves one request
 * through a ConnectionStream. Catch-all handlers lead to Impl::Dispatch, which records the
 * request, runs the newest matching route's handler and turns the filled LoopbackResponse into
 * library calls. Routes, the request record and the stop flag have separate mutexes, since
 * requests are handled on library threads. Waiting answers sleep on the stop flag, so the
 * destructor sets it before it stops the server and joins the accept thread.
 */
#include "tests/Support/LoopbackServer.h"

#include <httplib.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Engine::Testing {

namespace {

// The size test must come first, because this form of std::equal assumes b is at least as long as
// a.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Headers the server library adds on its own; they were never on the wire.
bool IsSyntheticHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Waits until the socket can be read (or written); false on time-out or error.
bool WaitFor(int fd, short events, std::chrono::microseconds timeout) {
    pollfd entry{fd, events, 0};
    // poll takes whole milliseconds; rounding up keeps a short wait from becoming none: 500
    // microseconds gives 1 ms, not 0.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    int ready = 0;
    do {
        ready = poll(&entry, 1, static_cast<int>(milliseconds));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Leaves ip and port untouched when a lookup fails, so the caller's initial values stand, such as
// the -1 in process_and_close_socket.
void AddressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? getpeername(fd, raw, &length) : getsockname(fd, raw, &length)) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(raw, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

// One accepted connection as the server library's request reader and response writer see it,
// with the library's own read and write time-outs.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int fd, std::chrono::microseconds readTimeout, std::chrono::microseconds writeTimeout)
        : _fd(fd), _readTimeout(readTimeout), _writeTimeout(writeTimeout) {}

    // Buffered bytes count as readable; polling the socket alone would wait for data that recv has
    // already taken.
    bool is_readable() const override { return _next < _end || WaitFor(_fd, POLLIN, _readTimeout); }
    bool is_writable() const override { return WaitFor(_fd, POLLOUT, _writeTimeout); }

    // Buffered, because the library reads the request line and headers a byte at a time.
    ssize_t read(char* ptr, std::size_t size) override {
        // The socket is read only when the buffer is empty, so a call may give less than asked:
        // with 10 bytes left and a size of 100 it returns 10.
        if (_next == _end) {
            if (!WaitFor(_fd, POLLIN, _readTimeout)) return -1;
            ssize_t got = 0;
            do {
                got = recv(_fd, _buffer, sizeof _buffer, 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return got;
            _next = 0;
            _end = static_cast<std::size_t>(got);
        }
        const std::size_t count = std::min(size, _end - _next);
        std::memcpy(ptr, _buffer + _next, count);
        _next += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (!is_writable()) return -1;
        ssize_t sent = 0;
        do {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
            // SIGPIPE. The result may be less than size, leaving the rest to the caller.
            sent = send(_fd, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { AddressOf(_fd, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { AddressOf(_fd, false, ip, port); }
    int socket() const override { return _fd; }

private:
    int _fd;
    std::chrono::microseconds _readTimeout;
    std::chrono::microseconds _writeTimeout;
    char _buffer[4096];
    std::size_t _next = 0;
    std::size_t _end = 0;
};

// The server library keeps its accepted sockets to itself, so this server serves each connection
// itself and keeps it on record while it does: an answer that must end its connection without a
// response shuts down exactly that socket, and no other descriptor of the process is ever touched.
// A recorded socket is closed only here, after its answer's handler has returned on this thread.
class ConnectionServer final : public httplib::Server {
public:
    // Shuts down the connection from that client port, if it is still being served.
    void ShutDownConnection(int clientPort) {
        // The shutdown happens under the lock. process_and_close_socket erases its entry under the
        // same lock before closing the descriptor, so a number found here cannot have been closed
        // and reused yet.
        std::lock_guard lock(_connectionsMutex);
        if (auto it = _connections.find(clientPort); it != _connections.end()) shutdown(it->second, SHUT_RDWR);
    }

private:
    bool process_and_close_socket(int fd) override {
        std::string ip;
        int clientPort = -1;
        // The client port is the key because ConnectionStream reports the same port, which reaches
        // Dispatch as req.remote_port.
        AddressOf(fd, true, ip, clientPort);
        {
            std::lock_guard lock(_connectionsMutex);
            _connections[clientPort] = fd;
        }
        // One request per connection: an idle kept-alive connection would hold the destructor up.
        bool served = false;
        if (WaitForFirstRequest(fd)) {
            ConnectionStream stream(fd, Timeout(read_timeout_sec_, read_timeout_usec_),
                                    Timeout(write_timeout_sec_, write_timeout_usec_));
            bool closed = false;
            // The argument true tells the library that the connection ends after this response, so
            // the client is told not to reuse it.
            served = process_request(stream, true, closed, nullptr);
        }
        {
            std::lock_guard lock(_connectionsMutex);
            _connections.erase(clientPort);
        }
        shutdown(fd, SHUT_RDWR);
        close(fd);
        return served;
    }

    static std::chrono::microseconds Timeout(time_t seconds, time_t microseconds) {
        return std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds);
    }

    // A client that connects and sends nothing is given up on as soon as the server stops.
    bool WaitForFirstRequest(int fd) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        while (svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < deadline) {
            // Slices of 10 ms, rather than one wait for the whole keep-alive time, let the loop
            // notice that the listening socket is gone.
            if (WaitFor(fd, POLLIN, std::chrono::milliseconds(10))) return true;
        }
        return false;
    }

    std::mutex _connectionsMutex;
    std::map<int, int> _connections;  // client port -> accepted socket
};

struct Route {
    std::string method;
    std::string path;
    LoopbackHandler handler;

    bool Matches(const std::string& requestMethod, const std::string& requestPath) const {
        // The HEAD rule runs one way: a GET route takes a HEAD request, but a HEAD route does not
        // take a GET.
        bool methodMatches = method == "*" || method == requestMethod || (requestMethod == "HEAD" && method == "GET");
        if (!methodMatches) return false;
        if (!path.empty() && path.back() == '*') {
            return requestPath.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
        }
        return path == requestPath;
    }
};

// A body source the response streams from: a file or shared bytes.
struct BodySource {
    // When set, these bytes are the source; otherwise the body is read from fd, which the
    // destructor closes.
    std::shared_ptr<const std::string> bytes;
    int fd = -1;
    std::size_t size = 0;
    std::atomic<std::uint64_t>* sent = nullptr;  // the server's count of streamed bytes

    ~BodySource() {
        if (fd >= 0) close(fd);
    }

    // Writes [offset, offset + length) to the sink in pieces; false when the client went away.
    bool Write(std::size_t offset, std::size_t length, httplib::DataSink& sink) const {
        constexpr std::size_t Piece = 256 * 1024;
        // One call sends at most one piece, and the library calls again with a higher offset: 600
        // KiB in memory goes out as 256, 256 and 88 KiB.
        if (bytes) return Count(sink.write(bytes->data() + offset, std::min(length, Piece)), std::min(length, Piece));
        std::string buffer(std::min(length, Piece), '\0');
        // pread takes the offset itself, so no file position is kept. Reading 0 bytes, as when the
        // file has shrunk, fails the answer.
        ssize_t got = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got <= 0) return false;
        return Count(sink.write(buffer.data(), static_cast<std::size_t>(got)), static_cast<std::size_t>(got));
    }

    bool Count(bool written, std::size_t length) const {
        if (written && sent) *sent += length;
        return written;
    }
};

}  // namespace

std::string LoopbackRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (EqualsIgnoreCase(key, name)) return value;
    }
    return {};
}

bool LoopbackRequest::HasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
}

std::string LoopbackRequest::Param(std::string_view name) const {
    auto it = params.find(std::string(name));
    return it == params.end() ? std::string() : it->second;
}

bool LoopbackRequest::HasParam(std::string_view name) const { return params.count(std::string(name)) > 0; }

void LoopbackResponse::SetHeader(std::string name, std::string value) {
    // Setting "X-Test" to "1" and then "x-test" to "2" leaves one header, "X-Test: 2": the first
    // spelling stays and the value changes.
    for (auto& header : headers) {
        if (EqualsIgnoreCase(header.first, name)) {
            header.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

struct LoopbackServer::Impl {
    ConnectionServer server;
    std::thread thread;
    int port = 0;

    std::mutex routesMutex;
    std::vector<Route> routes;

    mutable std::mutex recordMutex;
    mutable std::condition_variable recordChanged;
    std::vector<LoopbackRequest> requests;

    std::atomic<std::uint64_t> bodyBytesSent{0};

    // Guards stopping, which goes from false to true once; both forms of WaitForStop sleep until
    // then.
    std::mutex stopMutex;
    std::condition_variable stopChanged;
    bool stopping = false;

    // Sleeps up to duration; true when the server is stopping.
    template <class Duration>
    bool WaitForStop(Duration duration) {
        std::unique_lock lock(stopMutex);
        // The predicate covers a stop that came before the wait as well as spurious wake-ups; a
        // full sleep returns false.
        return stopChanged.wait_for(lock, duration, [&] { return stopping; });
    }

    void WaitForStop() {
        std::unique_lock lock(stopMutex);
        stopChanged.wait(lock, [&] { return stopping; });
    }

    // Returns the recorded form, which is also what the handler is given.
    LoopbackRequest Record(const httplib::Request& req) {
        LoopbackRequest copy;
        copy.method = req.method;
        copy.path = req.path;
        copy.target = req.target;
        auto question = req.target.find('?');
        // The first '?' splits the target: "/a?x=1?y" gives the query "x=1?y". A target ending in
        // its only '?' gives "".
        if (question != std::string::npos) copy.query = req.target.substr(question + 1);
        for (const auto& [key, value] : req.params) copy.params.emplace(key, value);
        for (const auto& [key, value] : req.headers) {
            if (!IsSyntheticHeader(key)) copy.headers.emplace_back(key, value);
        }
        copy.body = req.body;
        {
            std::lock_guard lock(recordMutex);
            requests.push_back(copy);
        }
        recordChanged.notify_all();
        return copy;
    }

    LoopbackHandler FindHandler(const httplib::Request& req) {
        std::lock_guard lock(routesMutex);
        // Walking backwards makes the newest route win. The handler is returned by value, so it
        // runs without the lock and may itself register routes.
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            if (it->Matches(req.method, req.path)) return it->handler;
        }
        return nullptr;
    }

    void Dispatch(const httplib::Request& req, httplib::Response& res) {
        // Recording comes first, so WaitForRequests can return while the handler still runs or the
        // answer is delayed.
        LoopbackRequest recorded = Record(req);
        LoopbackResponse answer;
        LoopbackHandler handler = FindHandler(req);
        if (!handler) {
            answer.status = 404;
            answer.body = "Not Found";
        } else {
            try {
                handler(recorded, answer);
            } catch (const std::exception& e) {
                // A fresh response discards whatever the handler had set, including a stall or a
                // drop, so the 500 is sent.
                answer = LoopbackResponse();
                answer.status = 500;
                answer.body = std::string("handler threw: ") + e.what();
            }
        }

        // The order decides when several are set: a drop wins at once, a delay runs before a
        // stall, and only what passes all three reaches Answer.
        if (answer.dropConnection) {
            // The library still tries to write a response once this handler returns; the shut-down
            // socket makes that write fail, so the client gets none.
            server.ShutDownConnection(req.remote_port);
            return;
        }
        if (answer.delayMilliseconds > 0 && WaitForStop(std::chrono::milliseconds(answer.delayMilliseconds))) {
            server.ShutDownConnection(req.remote_port);
            return;
        }
        if (answer.stall) {
            WaitForStop();
            server.ShutDownConnection(req.remote_port);
            return;
        }
        Answer(answer, res);
    }

    void Answer(LoopbackResponse& answer, httplib::Response& res) {
        res.status = answer.status;
        for (const auto& [key, value] : answer.headers) res.set_header(key, value);

        // The provider lambdas below share ownership of the source, so the open file or the bytes
        // outlive this call while the body streams.
        auto source = std::make_shared<BodySource>();
        source->sent = &bodyBytesSent;
        // The first source set wins: bodyFile, then sharedBody, then body. A plain body that
        // neither chunks nor stalls is handed over whole and is not counted in bodyBytesSent.
        if (!answer.bodyFile.empty()) {
            source->fd = open(answer.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat info {};
            if (source->fd < 0 || fstat(source->fd, &info) != 0) {
                res.status = 500;
                res.set_content("cannot open " + answer.bodyFile, "text/plain");
                return;
            }
            source->size = static_cast<std::size_t>(info.st_size);
        } else if (answer.sharedBody) {
            source->bytes = answer.sharedBody;
            source->size = answer.sharedBody->size();
        } else if (!answer.chunked && !answer.stallAfterBytes) {
            res.set_content(std::move(answer.body), answer.contentType);
            return;
        } else {
            source->bytes = std::make_shared<const std::string>(std::move(answer.body));
            source->size = source->bytes->size();
        }

        if (answer.chunked) {
            res.set_chunked_content_provider(answer.contentType, [source](std::size_t offset, httplib::DataSink& sink) {
                // The library knows no total size here and keeps calling until done(); an empty
                // body gets there on the first call.
                if (offset >= source->size) {
                    sink.done();
                    return true;
                }
                return source->Write(offset, source->size - offset, sink);
            });
            return;
        }
        if (answer.stallAfterBytes) {
            // For a 1000-byte body and a stall after 300, Content-Length says 1000, calls below
            // offset 300 send 300 bytes in all, and the call at offset 300 waits for the stop. The
            // limit never exceeds the body size.
            std::size_t limit = std::min(*answer.stallAfterBytes, source->size);
            res.set_content_provider(source->size, answer.contentType,
                                     [this, source, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         if (offset < limit) return source->Write(offset, std::min(length, limit - offset), sink);
                                         WaitForStop();
                                         // False abandons the answer after the stop, so the client
                                         // gets fewer bytes than Content-Length announced.
                                         return false;
                                     });
            return;
        }
        res.set_content_provider(source->size, answer.contentType,
                                 [source](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return source->Write(offset, length, sink);
                                 });
    }
};

LoopbackServer::LoopbackServer() : _impl(std::make_unique<Impl>()) {
    // A client that goes away mid-answer must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    Impl& impl = *_impl;
    httplib::Server::Handler dispatch = [&impl](const httplib::Request& req, httplib::Response& res) {
        impl.Dispatch(req, res);
    };
    // One catch-all pattern per method leaves the routing to FindHandler. The library passes HEAD
    // requests to its Get handlers.
    impl.server.Get(".*", dispatch);
    impl.server.Post(".*", dispatch);
    impl.server.Put(".*", dispatch);
    impl.server.Patch(".*", dispatch);
    impl.server.Delete(".*", dispatch);
    impl.server.Options(".*", dispatch);
    // Binding before the thread starts makes the port known at once and lets a failure surface as
    // an exception here.
    impl.port = impl.server.bind_to_any_port("127.0.0.1");
    if (impl.port <= 0) throw std::runtime_error("loopback server cannot bind to 127.0.0.1");
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so do not hand the server out before that.
    while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(_impl->stopMutex);
        // Set under the mutex, so a waiter that has just tested the flag cannot miss the
        // notification below.
        _impl->stopping = true;
    }
    _impl->stopChanged.notify_all();
    // The accept thread ends only after the library's workers have finished, which is why sleeping
    // answers are released first.
    _impl->server.stop();
    if (_impl->thread.joinable()) _impl->thread.join();
}

int LoopbackServer::Port() const { return _impl->port; }

std::string LoopbackServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(_impl->port); }

std::string LoopbackServer::Url(std::string_view path) const { return BaseUrl() + std::string(path); }

void LoopbackServer::Get(std::string path, LoopbackHandler handler) { Any("GET", std::move(path), std::move(handler)); }

void LoopbackServer::Post(std::string path, LoopbackHandler handler) { Any("POST", std::move(path), std::move(handler)); }

void LoopbackServer::Put(std::string path, LoopbackHandler handler) { Any("PUT", std::move(path), std::move(handler)); }

void LoopbackServer::Delete(std::string path, LoopbackHandler handler) {
    Any("DELETE", std::move(path), std::move(handler));
}

void LoopbackServer::Any(std::string method, std::string path, LoopbackHandler handler) {
    // FindHandler takes the same lock, so routes may be added while requests are being served.
    std::lock_guard lock(_impl->routesMutex);
    _impl->routes.push_back(Route{std::move(method), std::move(path), std::move(handler)});
}

void LoopbackServer::Respond(std::string method, std::string path, int status, std::string body,
                             std::string contentType) {
    Any(std::move(method), std::move(path),
        [status, body = std::move(body), contentType = std::move(contentType)](const LoopbackRequest&,
                                                                               LoopbackResponse& res) {
            res.status = status;
            // Copied, not moved, because the lambda runs again for each matching request.
            res.body = body;
            res.contentType = contentType;
        });
}

void LoopbackServer::ServeFile(std::string path, std::string filePath, std::string contentType) {
    Get(std::move(path), [filePath = std::move(filePath), contentType = std::move(contentType)](
                             const LoopbackRequest&, LoopbackResponse& res) {
        // Only the path is kept; Answer opens the file anew for each request and takes its size
        // then.
        res.bodyFile = filePath;
        res.contentType = contentType;
    });
}

void LoopbackServer::ServeBytes(std::string path, std::string bytes, std::string contentType) {
    // The lambda and each answer's BodySource share this one string, so it lives as long as any of
    // them needs it.
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    Get(std::move(path), [shared, contentType = std::move(contentType)](const LoopbackRequest&, LoopbackResponse& res) {
        res.sharedBody = shared;
        res.contentType = contentType;
    });
}

std::vector<LoopbackRequest> LoopbackServer::Requests() const {
    std::lock_guard lock(_impl->recordMutex);
    return _impl->requests;
}

// A running total that ClearRequests does not reset; compare two readings to measure one answer.
std::uint64_t LoopbackServer::BodyBytesSent() const { return _impl->bodyBytesSent.load(); }

std::size_t LoopbackServer::RequestCount() const {
    std::lock_guard lock(_impl->recordMutex);
    return _impl->requests.size();
}

bool LoopbackServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_impl->recordMutex);
    // Requests recorded before the call count too, so the wait may end at once; it always does for
    // a count of 0.
    return _impl->recordChanged.wait_for(lock, timeout, [&] { return _impl->requests.size() >= count; });
}

void LoopbackServer::ClearRequests() {
    std::lock_guard lock(_impl->recordMutex);
    _impl->requests.clear();
}

}  // namespace Engine::Testing
