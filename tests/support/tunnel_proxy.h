// A tunnelling HTTP proxy for tests. It listens on 127.0.0.1 on a port of the system's choice
// and records every request it receives. A CONNECT to a numeric IPv4 address and port is
// answered with "HTTP/1.1 200 Connection established", after which the proxy relays the bytes
// both ways between the client and that address until both have finished sending; it does
// not look into them, so TLS passes through untouched. Any other request is answered with
// 405, a target that cannot be reached with 502. The destructor ends every tunnel.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/local_peer.h"

namespace test_support {

class TunnelProxy {
public:
    TunnelProxy();
    ~TunnelProxy();
    TunnelProxy(const TunnelProxy&) = delete;
    TunnelProxy& operator=(const TunnelProxy&) = delete;

    // False when the proxy could not listen.
    bool Listening() const;
    int Port() const;
    // "127.0.0.1:<port>", as a proxy address.
    std::string Address() const;

    // The requests as received (CONNECT heads), in order.
    std::vector<Request> Requests() const;
    // Tunnels whose target answered the connect.
    std::size_t TunnelCount() const;

private:
    void Serve(int socket, const std::atomic<bool>& stopping);

    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::size_t tunnels_ = 0;
    // Stopped first, so that no connection's thread outlives what it uses.
    std::unique_ptr<LoopbackListener> listener_;
};

}  // namespace test_support
