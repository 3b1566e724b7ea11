// A child process started by a test, with pipes to its standard input and output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace app_test {

class ChildProcess {
public:
    // Starts arguments[0] with the given arguments; `environment` entries ("NAME=value") are
    // added to the test's own environment.
    explicit ChildProcess(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment = {});
    // Kills the child if it is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its output, empty at its end.
    std::string ReadLine();
    void Write(const std::string& text);

    // The exit status (128 + signal when killed), or -1 when it has not ended by `timeout`.
    int WaitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
    bool exited_ = false;
};

}  // namespace app_test
