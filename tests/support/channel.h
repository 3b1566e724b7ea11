// What the servers of the test support share: the byte stream of one accepted connection
// (plain or TLS), the reader of the requests that arrive on it, and the loopback listener
// that hands every connection a thread of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/local_peer.h"

namespace test_support {

// How often blocked loops look whether their server is stopping.
inline constexpr int kPollMs = 20;

class Channel {
public:
    virtual ~Channel() = default;
    // Up to `size` bytes into `buffer`: the count read, 0 when the client closed, -1 on error.
    virtual long Read(char* buffer, std::size_t size) = 0;
    // Writes all of `bytes`; false when the client is gone.
    virtual bool Write(std::string_view bytes) = 0;
    // Bytes already taken off the socket that Read will return without waiting.
    virtual bool HasBuffered() const { return false; }
    // Ends the stream in order before the socket is closed.
    virtual void Finish() {}
};

std::unique_ptr<Channel> PlainChannel(int socket);

// A server's TLS identity, loaded once and used for every connection.
class TlsServer {
public:
    // Nullptr when the files cannot be loaded.
    static std::unique_ptr<TlsServer> Load(const TlsIdentity& identity);
    virtual ~TlsServer() = default;
    // Completes the server side of the handshake; nullptr when it fails.
    virtual std::unique_ptr<Channel> Accept(int socket) = 0;
};

// Reads one connection's requests, waiting in short polls so that a stopping server is seen.
class RequestReader {
public:
    RequestReader(Channel& channel, int socket, const std::atomic<bool>& stopping)
        : channel_(channel), socket_(socket), stopping_(stopping) {}

    // The next whole request, or nullopt when the client left or the server stops first.
    std::optional<Request> Next();
    // Waits, reading and dropping whatever comes, until the client leaves or the server stops.
    void DrainUntilGone();
    // What arrived after the last request that Next returned; the reader forgets it.
    std::string TakeBuffered();

private:
    bool Fill();

    Channel& channel_;
    int socket_;
    const std::atomic<bool>& stopping_;
    std::string buffer_;
};

// Listens on 127.0.0.1 on a port of the system's choice and serves every accepted connection
// on a thread of its own until it is stopped.
class LoopbackListener {
public:
    // Called on the connection's own thread with its socket, which it closes, the connection's
    // 0-based number and the flag that tells it when the listener stops.
    using Serve =
        std::function<void(int socket, std::size_t connection, const std::atomic<bool>& stopping)>;

    explicit LoopbackListener(Serve serve);
    // Stops.
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Accepts nothing more, tells the connections to end and waits for their threads.
    void Stop();

    bool Listening() const { return listener_ >= 0; }
    int Port() const { return port_; }
    std::size_t ConnectionCount() const { return connections_.load(); }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void AcceptLoop();

    Serve serve_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::mutex mutex_;
    std::vector<Worker> workers_;
    std::thread acceptor_;
};

}  // namespace test_support
