#include "tests/support/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace test_support {

namespace {

// Brings the loopback interface of the calling thread's network up; false when it cannot.
bool LoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return up;
}

}  // namespace

bool EnterPrivateNetwork() {
    // The network the thread has now, to return to when the new one cannot be set up.
    const int previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (previous < 0) return false;
    bool entered = unshare(CLONE_NEWNET) == 0;
    // A new namespace has only its loopback interface, and that one down.
    if (entered && !LoopbackUp()) {
        setns(previous, CLONE_NEWNET);
        entered = false;
    }
    close(previous);
    return entered;
}

}  // namespace test_support
