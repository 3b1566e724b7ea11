// SocketPoller over epoll, with an eventfd for the wake-ups.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "web/socket_poller.h"

namespace {

// The events taken from the system in one wait at most; more wait for the next.
constexpr int kMostEvents = 256;

// Owns a descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

std::uint32_t EpollEvents(unsigned interest) {
    std::uint32_t events = 0;
    if (interest & SocketPoller::kReadable) events |= EPOLLIN;
    if (interest & SocketPoller::kWritable) events |= EPOLLOUT;
    return events;
}

}  // namespace

struct SocketPoller::State {
    Descriptor poller{::epoll_create1(EPOLL_CLOEXEC)};
    Descriptor wakeup{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    // A wake-up has been written and not yet read: further ones need no system call.
    std::atomic<bool> wakePending{false};
    bool usable = false;  // both made, and the wake-ups watched
    epoll_event ready[kMostEvents]{};
};

SocketPoller::SocketPoller() : state_(std::make_unique<State>()) {
    if (state_->poller.Get() < 0 || state_->wakeup.Get() < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = state_->wakeup.Get();
    state_->usable =
        ::epoll_ctl(state_->poller.Get(), EPOLL_CTL_ADD, state_->wakeup.Get(), &event) == 0;
}

SocketPoller::~SocketPoller() = default;

bool SocketPoller::Valid() const { return state_->usable; }

bool SocketPoller::Watch(NativeSocket socket, unsigned interest, bool known) {
    epoll_event event{};
    event.events = EpollEvents(interest);
    event.data.fd = socket;
    const int poller = state_->poller.Get();
    if (::epoll_ctl(poller, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event) == 0) {
        return true;
    }
    // A wrong hint: a socket closed and opened again under the same number left the set with
    // its close, and one watched already cannot be added.
    if (errno != (known ? ENOENT : EEXIST)) return false;
    return ::epoll_ctl(poller, known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, socket, &event) == 0;
}

void SocketPoller::Forget(NativeSocket socket) {
    epoll_event event{};
    ::epoll_ctl(state_->poller.Get(), EPOLL_CTL_DEL, socket, &event);
}

void SocketPoller::Wait(std::chrono::milliseconds wait, std::vector<Event>& events) {
    events.clear();
    const auto ms = std::max<std::chrono::milliseconds::rep>(
        0, std::min<std::chrono::milliseconds::rep>(wait.count(), INT_MAX));
    const int count =
        ::epoll_wait(state_->poller.Get(), state_->ready, kMostEvents, static_cast<int>(ms));
    for (int i = 0; i < count; ++i) {
        const epoll_event& event = state_->ready[i];
        if (event.data.fd == state_->wakeup.Get()) {
            std::uint64_t wakes = 0;
            while (::read(state_->wakeup.Get(), &wakes, sizeof wakes) > 0) {
            }
            state_->wakePending.store(false);
            continue;
        }
        unsigned ready = 0;
        if (event.events & EPOLLIN) ready |= kReadable;
        if (event.events & EPOLLOUT) ready |= kWritable;
        if (event.events & (EPOLLERR | EPOLLHUP)) ready |= kFailed;
        events.push_back({event.data.fd, ready});
    }
}

void SocketPoller::Wake() {
    if (state_->wakePending.exchange(true)) return;
    const std::uint64_t one = 1;
    if (::write(state_->wakeup.Get(), &one, sizeof one) < 0) state_->wakePending.store(false);
}
