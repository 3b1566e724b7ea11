// Ending and reaping the child processes that tests start.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace test_support {

// In a child between fork and exec: has the child killed when the test process ends, or ends it
// at once when the test (`parent`) has already gone. Async-signal-safe.
void DieWithParent(pid_t parent);

// The exit status of child `pid` (128 + signal when killed), or -1 when it has not ended by
// `timeout`.
int WaitForChild(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace test_support
