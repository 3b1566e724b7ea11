// The local stand-in for the product's server: an HTTP service on 127.0.0.1 that answers the
// generation service's two request forms (see api_reply.h) and serves the pages and the
// document of assets.h. It is built for a batch that opens thousands of connections at once.
#pragma once

#include <cstddef>
#include <memory>

namespace standin {

struct ServerOptions {
    int port = 0;  // 0: a free port of the system's choice
    // Connections served at the same time. Every request is answered in microseconds, so a
    // worker is mostly busy waiting for a slow client's bytes; the rest queue up, accepted.
    std::size_t threads = 64;
    // Connections the system may hold before they are accepted: room for a whole batch
    // of 2000 and more. The system caps it at net.core.somaxconn.
    int backlog = 4096;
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
