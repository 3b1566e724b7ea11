#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace {

std::atomic<bool> interrupted{false};
std::atomic<int> watches{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "the count is read in a signal handler");

void OnSignal(int) {
    // Lock-free atomics and _exit are async-signal-safe. Nothing that an unwatched command
    // writes can be left cut: outputs take their names only once complete.
    if (watches.load() == 0 || interrupted.exchange(true)) ::_exit(kInterruptedStatus);
}

}  // namespace

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

std::atomic<bool>& InterruptFlag() { return interrupted; }

InterruptWatch::InterruptWatch() { ++watches; }

InterruptWatch::~InterruptWatch() { --watches; }
