// The local stand-in for the product's server: an HTTP service on 127.0.0.1 that answers the
// generation service's two request forms (see api_reply.h) and serves the pages and the
// document of assets.h. It is built for a batch that opens thousands of connections at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "tools/faults.h"

namespace standin {

struct ServerOptions {
    int port = 0;  // 0: a free port of the system's choice
    // Connections answered at the same time. Answering takes microseconds; a worker waits
    // mostly for the bytes of a slow or stalled client (up to httplib's 5 s read time-out),
    // so the pool is sized for stragglers rather than for the cores. Connections beyond it
    // are accepted at once and wait in the pool's queue.
    std::size_t threads = 64;
    // Connections that the system completes and holds until they are accepted. A batch
    // connects 2000 at once; with httplib's own backlog of 5 the overflow has its handshakes
    // dropped and the client retries them only after a second or more. The system caps the
    // value at net.core.somaxconn.
    int backlog = 4096;
    // Every answer to "/api.php" waits this long first, as a slow service's would.
    std::chrono::milliseconds delay{0};
    // Faults to inject into answers to "/api.php", the first matching rule winning; with
    // `faultTimes` > 0 each subject meets them only on its first that many requests.
    std::vector<FaultRule> faults;
    int faultTimes = 0;
};

class StandinServer {
public:
    explicit StandinServer(ServerOptions options = {});
    // Stops the service first when it runs.
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Binds 127.0.0.1 and serves on a thread of its own from then on. Returns the bound port,
    // or -1 when the port cannot be bound or the service is already running.
    int Start();
    // Stops accepting, answers the connections already accepted and returns when done.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin
