// A child process started by a test, with pipes to its standard input and output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

class ChildProcess {
public:
    // Starts arguments[0] with the given arguments; `environment` entries ("NAME=value") are
    // added to the test's own environment. The child leads a process group of its own and is
    // killed when the test process dies, so that nothing it starts outlives the test.
    explicit ChildProcess(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment = {});
    // Kills the child's process group if it is still there.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its output with its "\n"; empty at its end or when no whole line came
    // within `timeout`.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void Write(const std::string& text);

    pid_t Pid() const { return pid_; }

    // The exit status (128 + signal when killed), or -1 when it has not ended by `timeout`.
    int WaitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

}  // namespace test_support
