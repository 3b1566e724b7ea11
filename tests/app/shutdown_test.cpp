// Closing the window while batch workers wait for their replies ends the program at once,
// with no output written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/local_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process with pipes to its standard input and output.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            std::vector<char*> argv;
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = fdopen(out[0], "r");
    }
    ~Child() {
        if (input_ >= 0) close(input_);
        if (output_) std::fclose(output_);
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string ReadLine() {
        char line[256] = {};
        if (!output_ || !std::fgets(line, sizeof line, output_)) return {};
        return line;
    }
    void WriteLine(const char* line) { (void)!write(input_, line, std::strlen(line)); }

    // The exit status, or -1 when the child has not ended within `timeout`.
    int WaitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
    bool exited_ = false;
};

TEST(Shutdown, ClosingDuringABatchEndsTheProgramAtOnceWithoutOutputs) {
    test_support::LocalPeer service(
        [](const test_support::Request&, std::size_t) { return test_support::Reply().Stall(); });
    ASSERT_TRUE(service.Listening());

    const fs::path folder = fs::path(testing::TempDir()) / "close_during_batch";
    fs::remove_all(folder);
    fs::create_directories(folder / "in");
    fs::create_directories(folder / "out");
    std::vector<std::string> arguments = {CLOSE_DURING_BATCH, service.Url("/api.php"),
                                          (folder / "out").string()};
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        std::ofstream(folder / "in" / name) << "text of " << name;
        arguments.push_back((folder / "in" / name).string());
    }

    Child program(arguments);
    ASSERT_EQ(program.ReadLine(), "started\n");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (service.RequestCount() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(service.RequestCount(), 3u) << "every worker waits for its reply";

    program.WriteLine("close\n");
    EXPECT_EQ(program.WaitForExit(10s), 0) << "the program ends promptly after the close";
    EXPECT_TRUE(fs::is_empty(folder / "out")) << "no output appears";
    fs::remove_all(folder);
}

}  // namespace
