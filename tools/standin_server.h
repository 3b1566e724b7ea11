// The local stand-in for the product's server: an HTTP service on a loopback address (127.0.0.1
// unless told otherwise) that answers the
// generation service's two request forms (see api_reply.h) within a capacity (capacity.h)
// and serves the pages and the document of assets.h. It is built for a batch that opens
// thousands of connections at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tools/capacity.h"
#include "tools/faults.h"

namespace standin {

struct ServerOptions {
    // The address to listen on, a loopback one ("127.0.0.1", another of 127.0.0.0/8, "::1").
    std::string address = "127.0.0.1";
    int port = 0;  // 0: a free port of the system's choice
    // Connections answered at the same time; 0: PoolSize's choice. Answering takes
    // microseconds; a worker waits mostly for the bytes of a slow or stalled client (up to
    // httplib's 5 s read time-out), so the pool is sized for stragglers rather than for the
    // cores. Connections beyond it are accepted at once and wait in the pool's queue.
    std::size_t threads = 0;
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
    // Answers to "/api.php" worked on at once, the delay included; further requests wait in
    // arrival order, their connections held open, until one ends. 0: no limit.
    std::size_t width = 0;
    // A request to "/api.php" that finds this many worked on or waiting is answered at once
    // with `refuseStatus`, "Retry-After: <retryAfter>" (none when 0) and {"error":"busy"}, as a
    // full service answers. 0: none is refused.
    std::size_t refuseBeyond = 0;
    int refuseStatus = 429;
    int retryAfter = 1;  // seconds
};

// The pool's worker threads: `threads` when given, else 64, and with a capacity limit enough
// for every request it can hold at once as well: `refuseBeyond` + 64, or `width` + 1024 when
// nothing is refused. A request waiting its turn holds a worker, so a smaller pool would leave
// the overflow unseen in the pool's queue instead of in line, counted and refused.
std::size_t PoolSize(const ServerOptions& options);

// True when `address` is a numeric loopback address: one of 127.0.0.0/8, or "::1".
bool IsLoopbackAddress(const std::string& address);

class StandinServer {
public:
    explicit StandinServer(ServerOptions options = {});
    // Stops the service first when it runs.
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Binds the address and serves on a thread of its own from then on. Returns the bound
    // port, or -1 when the address is no loopback one, the port cannot be bound or the service
    // is already running.
    int Start();
    // Stops accepting, answers the connections already accepted and returns when done.
    // Requests that wait for their turn or their delay are let go at once.
    void Stop();
    // What its capacity has seen since it started (as GET /standin/counts tells).
    CapacityCounts Counts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin
