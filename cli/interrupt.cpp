#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace {

std::atomic<bool> interrupted{false};
std::atomic<int> stopSignal{0};
std::atomic<int> watches{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "the count is read in a signal handler");

void OnSignal(int signal) {
    // Lock-free atomics and _exit are async-signal-safe. Nothing that an unwatched command
    // writes can be left cut: outputs take their names only once complete, and report rows
    // go out whole.
    if (watches.load() == 0 || interrupted.load()) ::_exit(128 + signal);
    stopSignal.store(signal);
    interrupted.store(true);
}

}  // namespace

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // One handler runs at a time, so that two signals at once still count as two.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

std::atomic<bool>& InterruptFlag() { return interrupted; }

int InterruptedStatus() {
    const int signal = stopSignal.load();
    return signal > 0 ? 128 + signal : kInterruptedStatus;
}

InterruptWatch::InterruptWatch() { ++watches; }

InterruptWatch::~InterruptWatch() { --watches; }
