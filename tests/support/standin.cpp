#include "tests/support/standin.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "tests/support/child_exit.h"
#include "tests/support/temp_path.h"

namespace test_support {

namespace {

constexpr char kListening[] = "listening on 127.0.0.1:";

// The first whole line in `fd` from its start, without its line break; empty while there is
// none.
std::string FirstLineIn(int fd) {
    char buffer[256];
    const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    const std::string_view text(buffer, static_cast<size_t>(n));
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    return std::string(text.substr(0, end));
}

}  // namespace

bool StandInBuilt() { return std::strlen(CHENGYI_STANDIN) > 0; }

const char* StandInProgram() { return CHENGYI_STANDIN; }

namespace {

StandInOptions OnPort(int port) {
    StandInOptions options;
    options.port = port;
    return options;
}

}  // namespace

StandIn::StandIn(int port) : StandIn(OnPort(port)) {}

StandIn::StandIn(const StandInOptions& options) {
    const std::string program = options.program.empty() ? CHENGYI_STANDIN : options.program;
    if (program.empty()) {
        problem_ = "the stand-in is not part of this build";
        return;
    }
    // Everything the child needs is made before the fork: between fork and exec the child of
    // a threaded process may only make async-signal-safe calls.
    std::vector<std::string> arguments = {program, "--port", std::to_string(options.port)};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Its output goes to an unnamed file, so that it never blocks on a full pipe or dies
    // writing to a closed one.
    const int out = OpenUnnamedTempFile("chengyi_standin");
    if (out < 0) {
        problem_ = "cannot make a file under " + TempRoot().string() + " for its output";
        return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        DieWithParent(parent);  // so that it never outlives a test that dies
        dup2(out, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid_ < 0) {
        close(out);
        problem_ = "cannot start a process";
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + options.startLimit;
    for (;;) {
        firstLine_ = FirstLineIn(out);
        if (!firstLine_.empty()) break;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
            firstLine_ = FirstLineIn(out);  // what it printed before it ended
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(out);

    if (firstLine_.starts_with(kListening))
        port_ = std::atoi(firstLine_.c_str() + sizeof kListening - 1);
    if (port_ > 0) return;
    if (pid_ < 0) {
        problem_ =
            program + " ended with status " + std::to_string(exitStatus_) + " before it listened";
    } else if (firstLine_.empty()) {
        problem_ = program + " printed no line within the start limit";
    } else {
        problem_ = program + " printed \"" + firstLine_ + "\" instead of where it listens";
    }
}

StandIn::~StandIn() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (WaitForChild(pid_, std::chrono::seconds(10)) < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string StandIn::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int StandIn::Stop(int signal) {
    if (pid_ <= 0) return exitStatus_;
    if (signal != 0) kill(pid_, signal);
    exitStatus_ = WaitForChild(pid_, std::chrono::seconds(10));
    if (exitStatus_ >= 0) {
        pid_ = -1;
        port_ = 0;
    }
    return exitStatus_;
}

}  // namespace test_support
