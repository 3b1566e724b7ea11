/*
 * Serves each connection the LoopbackListener hands over: one request head is read and recorded,
 * anything but CONNECT gets 405, and a CONNECT target is parsed as numeric IPv4 "address:port" and
 * connected. A failed connect gets 502; a successful one is counted, answered with 200, sent the
 * bytes read past the head, and then relayed both ways. requests_ and tunnels_ are shared between
 * the connection threads and the test's thread, so each read or write of them holds mutex_.
 */
#include "tests/support/tunnel_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "tests/support/channel.h"

namespace test_support {
namespace {

// Loops because send may take only part of the bytes; MSG_NOSIGNAL makes a write to a closed peer
// return false instead of raising SIGPIPE. Empty input sends nothing and returns true.
bool SendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A socket connected to the numeric IPv4 "address:port" of `target`; -1 when it cannot be.
int ConnectTo(const std::string& target) {
    const std::size_t colon = target.rfind(':');
    if (colon == std::string::npos) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // atoi gives 0 for a missing or non-numeric port, which the range check rejects.
    const int port = std::atoi(target.c_str() + colon + 1);
    if (port <= 0 || port > 65535 ||
        ::inet_pton(AF_INET, target.substr(0, colon).c_str(), &address.sin_addr) != 1) {
        return -1;
    }
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Copies bytes both ways until each side has finished sending (its end is passed on to the
// other as a half close), either side fails, or the proxy stops.
void Relay(int client, int target, const std::atomic<bool>& stopping) {
    const int sockets[2] = {client, target};
    // A side whose sending has ended is no longer polled; the loop ends once both have ended.
    bool sending[2] = {true, true};
    char buffer[65536];
    while (!stopping && (sending[0] || sending[1])) {
        pollfd waiting[2] = {{client, static_cast<short>(sending[0] ? POLLIN : 0), 0},
                             {target, static_cast<short>(sending[1] ? POLLIN : 0), 0}};
        // The timeout bounds each wait, so `stopping` is rechecked even while neither side sends.
        const int ready = ::poll(waiting, 2, kPollMs);
        if (ready < 0) return;
        for (int from = 0; from < 2; ++from) {
            if (!sending[from] || waiting[from].revents == 0) continue;
            const int to = sockets[1 - from];
            const ssize_t n = ::recv(sockets[from], buffer, sizeof buffer, 0);
            if (n < 0) return;
            if (n == 0) {
                sending[from] = false;
                ::shutdown(to, SHUT_WR);
                continue;
            }
            if (!SendAll(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
        }
    }
}

}  // namespace

TunnelProxy::TunnelProxy() {
    listener_ = std::make_unique<LoopbackListener>(
        [this](int socket, std::size_t, const std::atomic<bool>& stopping) {
            Serve(socket, stopping);
            ::close(socket);
        });
}

// Stopping the listener ends every Relay through `stopping` before the members those threads use
// are destroyed.
TunnelProxy::~TunnelProxy() { listener_->Stop(); }

bool TunnelProxy::Listening() const { return listener_->Listening(); }

int TunnelProxy::Port() const { return listener_->Port(); }

std::string TunnelProxy::Address() const { return "127.0.0.1:" + std::to_string(Port()); }

std::vector<Request> TunnelProxy::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, so callers never read the vector while a connection thread appends to it.
    return requests_;
}

std::size_t TunnelProxy::TunnelCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tunnels_;
}

void TunnelProxy::Serve(int socket, const std::atomic<bool>& stopping) {
    const std::unique_ptr<Channel> channel = PlainChannel(socket);
    RequestReader reader(*channel, socket, stopping);
    const std::optional<Request> request = reader.Next();
    // When no request is read, the connection is neither recorded nor answered.
    if (!request) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before it is answered, whether CONNECT or not.
        requests_.push_back(*request);
    }
    if (request->method != "CONNECT") {
        SendAll(socket, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    const int target = ConnectTo(request->target);
    if (target < 0) {
        SendAll(socket, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted only after the target connected, so a 502 leaves TunnelCount unchanged.
        ++tunnels_;
    }
    // What the client sent after its CONNECT belongs to the tunnel already.
    if (SendAll(socket, "HTTP/1.1 200 Connection established\r\n\r\n") &&
        SendAll(target, reader.TakeBuffered())) {
        Relay(socket, target, stopping);
    }
    ::close(target);
}

}  // namespace test_support
