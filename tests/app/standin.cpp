#include "standin.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "child_process.h"

namespace app_test {

bool StandInBuilt() { return std::strlen(CHENGYI_STANDIN) > 0; }

StandIn::StandIn(int port) {
    if (!StandInBuilt()) return;
    // Its output goes to an unnamed file, so that it never blocks on a full pipe or dies
    // writing to a closed one; the first line says where it listens.
    char name[] = "/tmp/chengyi_standin_XXXXXX";
    const int out = mkostemp(name, O_CLOEXEC);
    if (out < 0) return;
    unlink(name);
    const std::string portText = std::to_string(port);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        DieWithParent(parent);  // so that it never outlives a test that dies
        dup2(out, STDOUT_FILENO);
        close(out);
        execl(CHENGYI_STANDIN, CHENGYI_STANDIN, "--port", portText.c_str(), nullptr);
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    constexpr char kPrefix[] = "listening on 127.0.0.1:";
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        char line[128] = {};
        const ssize_t n = pread(out, line, sizeof line - 1, 0);
        if (n > 0 && std::memchr(line, '\n', static_cast<size_t>(n))) {
            if (std::strncmp(line, kPrefix, sizeof kPrefix - 1) == 0) {
                port_ = std::atoi(line + sizeof kPrefix - 1);
            }
            break;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(out);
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

}  // namespace app_test
