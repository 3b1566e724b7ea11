#include "web/socket_poller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A connected pair of local sockets, closed with it.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
    ~SocketPair() {
        for (const int end : ends) {
            if (end >= 0) ::close(end);
        }
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    int ends[2] = {-1, -1};
};

unsigned ReadyOf(const std::vector<SocketPoller::Event>& events, NativeSocket socket) {
    unsigned ready = 0;
    for (const SocketPoller::Event& event : events) {
        if (event.socket == socket) ready |= event.ready;
    }
    return ready;
}

// A socket is reported for what it is watched for and ready for, and for nothing once it is
// forgotten; one closed and opened again under the same number is watched again.
TEST(SocketPollerTest, ReportsWhatEachSocketIsWatchedForAndReadyFor) {
    SocketPoller poller;
    ASSERT_TRUE(poller.Valid());
    std::vector<SocketPoller::Event> events;
    {
        SocketPair pair;
        const int socket = pair.ends[0];
        ASSERT_TRUE(poller.Watch(socket, SocketPoller::kReadable, false));
        poller.Wait(0ms, events);
        EXPECT_EQ(ReadyOf(events, socket), 0u) << "nothing to read yet";

        ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
        poller.Wait(10s, events);
        EXPECT_EQ(ReadyOf(events, socket), unsigned{SocketPoller::kReadable});

        ASSERT_TRUE(poller.Watch(socket, SocketPoller::kReadable | SocketPoller::kWritable, true));
        poller.Wait(10s, events);
        EXPECT_EQ(ReadyOf(events, socket),
                  unsigned{SocketPoller::kReadable | SocketPoller::kWritable});

        poller.Forget(socket);
        poller.Wait(0ms, events);
        EXPECT_TRUE(events.empty());
        // Watched again, then closed without a word: the system drops it from the set. A wrong
        // hint (a socket taken for a new one) still watches it as asked.
        ASSERT_TRUE(poller.Watch(socket, SocketPoller::kWritable, false));
        ASSERT_TRUE(poller.Watch(socket, SocketPoller::kWritable, false));
    }
    SocketPair again;
    ASSERT_TRUE(poller.Watch(again.ends[0], SocketPoller::kWritable, true));
    poller.Wait(10s, events);
    EXPECT_EQ(ReadyOf(events, again.ends[0]), unsigned{SocketPoller::kWritable});
}

// A wake-up ends a wait under way, and one that comes first ends the next wait; either reports
// no socket.
TEST(SocketPollerTest, AWakeUpEndsTheWaitUnderWayOrTheNextOne) {
    SocketPoller poller;
    ASSERT_TRUE(poller.Valid());
    std::vector<SocketPoller::Event> events;
    poller.Wake();
    poller.Wake();
    poller.Wait(60s, events);
    EXPECT_TRUE(events.empty());

    std::thread waker([&poller] {
        std::this_thread::sleep_for(20ms);
        poller.Wake();
    });
    poller.Wait(60s, events);  // would hang for a minute without the wake-up
    waker.join();
    EXPECT_TRUE(events.empty());
    // The wake-ups were all taken: nothing is left for the next wait.
    poller.Wait(0ms, events);
    EXPECT_TRUE(events.empty());
}

}  // namespace
