// Waiting for many sockets at once, and for a wake-up from another thread: the one part of the
// event loop of HttpExchanges that the system provides. The system's own means sits behind this
// small interface in a file of its own (socket_poller_posix.cpp), so that another system needs
// only another such file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(_WIN32)
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

class SocketPoller {
public:
    // What a socket is watched for, and what it is ready for.
    enum Readiness : unsigned { kReadable = 1, kWritable = 2, kFailed = 4 };
    struct Event {
        NativeSocket socket{};
        unsigned ready = 0;  // Readiness bits
    };

    SocketPoller();
    ~SocketPoller();
    SocketPoller(const SocketPoller&) = delete;
    SocketPoller& operator=(const SocketPoller&) = delete;

    // False when the system gave no means to wait with (then nothing else works).
    bool Valid() const;

    // Watches `socket` for `interest` (kReadable and/or kWritable), in place of what it was
    // watched for before; `known`: it is watched already (a hint that saves a system call).
    // False when the system refuses it.
    bool Watch(NativeSocket socket, unsigned interest, bool known);
    // Watches `socket` no more. No effect on one that is not watched.
    void Forget(NativeSocket socket);

    // Waits until a watched socket is ready, Wake is called, or `wait` has passed, and fills
    // `events` with the sockets that are ready (none after a wake-up or the end of the wait).
    void Wait(std::chrono::milliseconds wait, std::vector<Event>& events);
    // Ends the Wait under way, or else the next one, at once. Thread-safe.
    void Wake();

private:
    struct State;
    std::unique_ptr<State> state_;
};
