// Ctrl+C and SIGTERM: the first one asks the running command to stop in order; a second one
// ends the process at once.
#pragma once

#include <atomic>

// The exit status of a command that a signal stopped.
inline constexpr int kInterruptedStatus = 130;

// Installs the handlers of SIGINT and SIGTERM (and ignores SIGPIPE, so that a closed pipe
// shows as a failed write rather than ending the process).
void InstallInterruptHandlers();

// Set by the first SIGINT or SIGTERM; never reset.
std::atomic<bool>& InterruptFlag();
