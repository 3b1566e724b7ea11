// The built program on a virtual X display against the stand-in: its window appears with its
// title, size and place, both browser boxes load their pages, and closing the window ends it.
// The program talks to its built-in host; the test listens there itself and relays every
// connection to a stand-in on an ephemeral port, reading the exchanges as they pass. Where it
// can, the test runs in a network of its own, so that the built-in port is always free.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/window_texts.h"
#include "generation/product.h"
#include "tests/support/child_process.h"
#include "tests/support/local_peer.h"
#include "tests/support/private_network.h"
#include "tests/support/standin.h"
#include "virtual_display.h"
#include "x_window.h"

namespace {

using namespace std::chrono_literals;

// Relays connections from 127.0.0.1:`port` to 127.0.0.1:`target` and keeps the bytes that
// pass each way.
class Relay {
public:
    Relay(int port, int target) : target_(target) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 16) != 0) {
            close(listener_);
            listener_ = -1;
            return;
        }
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~Relay() {
        stopping_ = true;
        if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& pump : pumps_) pump.join();
        for (int fd : sockets_) close(fd);
        if (listener_ >= 0) close(listener_);
    }

    bool Listening() const { return listener_ >= 0; }

    // True when some connection carried a request for `target` that was answered with a
    // status line of 200. Chromium does not pipeline, so on each connection the n-th response
    // answers the n-th request.
    bool Served(const std::string& target) {
        std::lock_guard lock(mutex_);
        for (const auto& connection : connections_) {
            const std::vector<std::string> requests = Starts(connection->requests, "GET ");
            const std::vector<std::string> responses = Starts(connection->responses, "HTTP/1.");
            for (size_t i = 0; i < requests.size() && i < responses.size(); ++i) {
                if (requests[i].starts_with("GET " + target + " ") &&
                    responses[i].find(" 200 ") != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    struct Connection {
        std::string requests, responses;
    };

    // The first lines of the messages in `stream`: lines that begin with `start` right after
    // the stream's start or an empty line. Good enough for the small pages of the stand-in.
    static std::vector<std::string> Starts(const std::string& stream, const std::string& start) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < stream.size()) {
            if (stream.compare(at, start.size(), start) == 0) {
                lines.push_back(stream.substr(at, stream.find("\r\n", at) - at));
            }
            const size_t next = stream.find("\r\n\r\n", at);
            if (next == std::string::npos) break;
            at = next + 4;
        }
        return lines;
    }

    void Accept() {
        while (!stopping_) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            const int server = test_support::ConnectLoopback(target_);
            if (server < 0) {
                close(client);
                continue;
            }
            std::lock_guard lock(mutex_);
            connections_.push_back(std::make_unique<Connection>());
            Connection* connection = connections_.back().get();
            sockets_.push_back(client);
            sockets_.push_back(server);
            pumps_.emplace_back([=, this] { Pump(client, server, connection->requests); });
            pumps_.emplace_back([=, this] { Pump(server, client, connection->responses); });
        }
    }

    void Pump(int from, int to, std::string& record) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = recv(from, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            {
                std::lock_guard lock(mutex_);
                record.append(buffer, static_cast<size_t>(n));
            }
            if (send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        shutdown(to, SHUT_WR);
    }

    int target_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<int> sockets_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

TEST(Smoke, ProgramWindowUnderXvfbAgainstTheStandIn) {
    const std::string localHost = "127.0.0.1:";
    if (!ProductHost.starts_with(localHost)) {
        GTEST_SKIP() << "the program is built for " << ProductHost << ", not a local service";
    }
    // Everything this test starts from here on shares the private network, when there is one.
    const bool privateNetwork = test_support::EnterPrivateNetwork();
    test_support::StandIn standIn;
    ASSERT_TRUE(standIn.Running()) << standIn.Problem();
    Relay relay(std::atoi(ProductHost.c_str() + localHost.size()), standIn.Port());
    if (!relay.Listening()) {
        // The test's own network has every port free: no listening there is a fault.
        ASSERT_FALSE(privateNetwork) << "cannot listen on " << ProductHost << " in a new network";
        const std::string why = "something else listens on " + ProductHost +
                                " and no network of the test's own can be made here";
        // In CI the test must run: a taken port there is a failure, not a reason to skip.
        const char* ci = std::getenv("CI");
        if (ci && *ci) FAIL() << why;
        GTEST_SKIP() << why;
    }

    app_test::VirtualDisplay xvfb(XVFB);
    ASSERT_FALSE(xvfb.Name().empty()) << "Xvfb did not start";
    app_test::XDisplay display(xvfb.Name());
    ASSERT_TRUE(display.Connected());

    test_support::ChildProcess program({CHENGYI_PROGRAM},
                                       {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb"});
    const std::string title = WindowTitle().toStdString();
    unsigned long window = 0;
    std::optional<app_test::XDisplay::Geometry> geometry;
    bool loaded = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!window) window = display.FindWindow(title);
        if (window) geometry = display.WindowGeometry(window);
        if (geometry && geometry->viewable) {
            loaded = relay.Served("/gg/index.html") && relay.Served("/gg/you.html");
            if (loaded) break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(window, 0u) << "no window titled " << title;
    ASSERT_TRUE(geometry && geometry->viewable);
    EXPECT_TRUE(loaded) << "both browser boxes load their pages from the stand-in";
    // No window manager draws a frame here: the window is its outer size, centred.
    EXPECT_EQ(geometry->width, 867);
    EXPECT_EQ(geometry->height, 643);
    EXPECT_EQ(geometry->x, (1280 - 867) / 2);
    EXPECT_EQ(geometry->y, (1024 - 643) / 2);

    std::this_thread::sleep_for(1s);  // the page's first frame
    const std::string artifact = std::string(SMOKE_ARTIFACT_DIR) + "/smoke_window.png";
    EXPECT_TRUE(display.Screenshot(window).save(QString::fromStdString(artifact))) << artifact;
    std::printf("screenshot of the window: %s\n", artifact.c_str());

    display.RequestClose(window);
    EXPECT_EQ(program.WaitForExit(20s), 0) << "the program ends once its window is closed";
}

}  // namespace
