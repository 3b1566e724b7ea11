// SIGINT (Ctrl+C), SIGTERM and SIGHUP (a closed terminal or SSH session): while a command
// watches for them, the first one asks it to stop in order and a second one ends the process at
// once; otherwise the first one ends the process at once. Either way the exit status is 128
// plus the signal's number: 130, 143 and 129.
#pragma once

#include <atomic>

// The exit status after Ctrl+C, for a stop whose signal is not known.
inline constexpr int kInterruptedStatus = 130;

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (and ignores SIGPIPE, so that a closed
// pipe shows as a failed write rather than ending the process).
void InstallInterruptHandlers();

// Set by the first of those signals while watched; never reset.
std::atomic<bool>& InterruptFlag();

// The exit status for the signal that set InterruptFlag: 128 + its number; kInterruptedStatus
// when none did (a test that sets a flag of its own).
int InterruptedStatus();

// Makes the first signal set InterruptFlag instead of ending the process, for as long as it
// lives: a command that stops in order when asked holds one.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
};
