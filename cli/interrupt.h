// Ctrl+C and SIGTERM: while a command watches for them, the first one asks it to stop in order
// and a second one ends the process at once; otherwise the first one ends the process at once.
#pragma once

#include <atomic>

// The exit status of a command that a signal stopped.
inline constexpr int kInterruptedStatus = 130;

// Installs the handlers of SIGINT and SIGTERM (and ignores SIGPIPE, so that a closed pipe
// shows as a failed write rather than ending the process).
void InstallInterruptHandlers();

// Set by the first SIGINT or SIGTERM while watched; never reset.
std::atomic<bool>& InterruptFlag();

// Makes the first signal set InterruptFlag instead of ending the process, for as long as it
// lives: a command that stops in order when asked holds one.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
};
