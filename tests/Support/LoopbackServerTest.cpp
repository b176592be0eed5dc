/*
 * Checks that an answer which ends its connection without a response leaves a look-alike
 * connection in the same process working. Raw sockets give the test control over addresses and
 * ports, which an HTTP client would hide. For each way of ending, it sets up the foreign
 * connection first, sends one request, destroys the server, and then reads both connections to
 * their end.
 */
#include "tests/Support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using Engine::Testing::LoopbackRequest;
using Engine::Testing::LoopbackResponse;
using Engine::Testing::LoopbackServer;

// Owns its descriptor; a copy would close it twice. A negative descriptor, as from a failed
// accept, is held but not closed.
class Socket {
public:
    Socket() : _fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        int on = 1;
        setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    explicit Socket(int fd) : _fd(fd) {}
    ~Socket() {
        if (_fd >= 0) close(_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const { return _fd; }
    bool Bind(const char* ip, int port) { return bind(_fd, Address(ip, port), sizeof(sockaddr_in)) == 0; }
    bool Connect(const char* ip, int port) { return connect(_fd, Address(ip, port), sizeof(sockaddr_in)) == 0; }
    int LocalPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    bool Send(const std::string& text) {
        // A partial send counts as failure, which is enough for the short texts used here.
        return send(_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Everything until the peer closes (or nothing arrives for two seconds).
    std::string ReadToEnd() {
        // The time-out makes recv fail and ends the loop, so an empty result can mean a close or
        // mere silence.
        timeval timeout{2, 0};
        setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string out;
        char buffer[1024];
        ssize_t got = 0;
        while ((got = recv(_fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<std::size_t>(got));
        return out;
    }

private:
    // The returned pointer refers to _address and holds until the next call, long enough for the
    // bind or connect it is passed to.
    sockaddr* Address(const char* ip, int port) {
        _address = sockaddr_in{};
        _address.sin_family = AF_INET;
        _address.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, ip, &_address.sin_addr);
        return reinterpret_cast<sockaddr*>(&_address);
    }

    int _fd;
    sockaddr_in _address{};
};

// An answer that ends its connection without a response ends only that connection: a socket of
// someone else in the process, even one with the same two port numbers, keeps working.
TEST(LoopbackServer, EndingAConnectionLeavesEveryOtherSocketAlone) {
    const struct {
        const char* name;
        std::function<void(LoopbackResponse&)> answer;
    } cases[] = {
        {"drop", [](LoopbackResponse& res) { res.dropConnection = true; }},
        {"stall", [](LoopbackResponse& res) { res.stall = true; }},
        {"delay cut short", [](LoopbackResponse& res) { res.delayMilliseconds = 60'000; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<LoopbackServer>();
        // The handler refers to c, which outlives it because the server is destroyed within the
        // same round.
        server->Get("/end", [&](const LoopbackRequest&, LoopbackResponse& res) { c.answer(res); });
        const int serverPort = server->Port();

        Socket client;
        // Port 0 lets the system choose. Binding before connecting makes the number known in time
        // to build the foreign connection around it.
        ASSERT_TRUE(client.Bind("127.0.0.1", 0));
        const int clientPort = client.LocalPort();

        // A foreign connection whose local and peer ports are the server's and the client's.
        Socket foreignListener;
        ASSERT_TRUE(foreignListener.Bind("127.0.0.3", clientPort));
        ASSERT_EQ(listen(foreignListener.Fd(), 1), 0);
        Socket foreign;
        ASSERT_TRUE(foreign.Bind("127.0.0.2", serverPort));
        ASSERT_TRUE(foreign.Connect("127.0.0.3", clientPort));
        Socket foreignPeer(accept(foreignListener.Fd(), nullptr, nullptr));
        ASSERT_GE(foreignPeer.Fd(), 0);

        ASSERT_TRUE(client.Connect("127.0.0.1", serverPort));
        ASSERT_TRUE(client.Send("GET /end HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        // Without this wait the server could stop before reading the request, and the chosen
        // ending would go untested.
        ASSERT_TRUE(server->WaitForRequests(1));
        server.reset();  // every answer has ended once the server has stopped

        EXPECT_EQ(client.ReadToEnd(), "");
        EXPECT_TRUE(foreign.Send("still here"));
        // Closing the sending side lets ReadToEnd finish at once instead of running into its
        // time-out.
        shutdown(foreign.Fd(), SHUT_WR);
        EXPECT_EQ(foreignPeer.ReadToEnd(), "still here");
    }
}

}  // namespace
