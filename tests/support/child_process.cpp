/*
 * Starts a test's child process with pipes on its standard input and output. The constructor
 * builds argv and the merged environment before fork; the child then joins its own process group,
 * ties itself to the test, moves the pipe ends onto fds 0 and 1 and execs. ReadLine, Write and
 * WaitForExit use the parent's pipe ends and pid afterwards. The destructor closes both pipes,
 * kills the group and reaps the child unless WaitForExit already did.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/child_exit.h"

extern char** environ;

namespace test_support {

namespace {

// The test's environment with `extra` entries added; an added entry replaces one of its name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view existing(*entry);
        // The name keeps its '=', so for "PATH=/bin" it is "PATH=": an added "PATH=/x" replaces
        // it, while "PATHX=1" does not.
        const std::string_view name = existing.substr(0, existing.find('=') + 1);
        bool replaced = false;
        for (const std::string& added : extra) replaced |= added.starts_with(name);
        if (!replaced) merged.emplace_back(existing);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The pointers point into `strings`, which must outlive them unchanged; the trailing null ends the
// list, as execve needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
    // Everything the child needs is made before the fork: between fork and exec the child of
    // a threaded process may only make async-signal-safe calls.
    std::vector<std::string> argumentStrings = arguments;
    std::vector<std::string> environmentStrings = MergedEnvironment(environment);
    const std::vector<char*> argv = Pointers(argumentStrings);
    const std::vector<char*> envp = Pointers(environmentStrings);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        DieWithParent(parent);
        // dup2 leaves the new fds 0 and 1 without close-on-exec, so they survive execve while the
        // original pipe fds close.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);  // so that the group exists before any kill below
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
}

ChildProcess::~ChildProcess() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
        // A negative pid sends the signal to every process still in the child's group.
        kill(-pid_, SIGKILL);
        // Skipped once WaitForExit has reaped the child; otherwise this blocks until the killed
        // child is reaped.
        if (!exited_) waitpid(pid_, nullptr, 0);
    }
}

std::string ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{output_, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char c = 0;
        // One byte at a time, so nothing after the newline is taken from the pipe.
        const ssize_t n = read(output_, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.push_back(c);
        if (c == '\n') return line;
    }
    return {};
}

void ChildProcess::Write(const std::string& text) {
    if (input_ >= 0) (void)!write(input_, text.data(), text.size());
}

int ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    if (!exited_) {
        status_ = WaitForChild(pid_, timeout);
        exited_ = status_ >= 0;
    }
    return status_;
}

}  // namespace test_support
