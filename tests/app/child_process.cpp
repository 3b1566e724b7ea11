/*
 * Starts a program with fork and execv and links the test to it through two pipes: Write feeds the
 * child's standard input, and ReadLine reads its standard output. WaitForExit polls until the
 * child ends and records that it was reaped, so the destructor only kills and waits for a child
 * that is still running.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace app_test {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
    // Index 0 of each pair is the read end and index 1 the write end: `in` runs from the test to
    // the child's standard input, and `out` runs from the child's standard output back to the
    // test.
    int in[2], out[2];
    // If a pipe cannot be made, no child starts: pid_ stays -1, so WaitForExit returns -1 and the
    // destructor has nothing to kill.
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // Once the originals are closed, the child holds the pipes only as its standard input and
        // output, so closing input_ in the parent gives the child end of file.
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        // These entries change only the child's environment, because they are set after fork;
        // execv then passes that whole environment to the program.
        for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails, so WaitForExit then reports 127.
        _exit(127);
    }
    // The parent must close its copy of the pipe's write end, or ReadLine would never see end of
    // file after the child ends.
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
}

ChildProcess::~ChildProcess() {
    if (input_ >= 0) close(input_);
    if (output_) std::fclose(output_);
    // A child that WaitForExit has already reaped is left alone; one still running is killed and
    // then waited for, so it does not linger as a zombie.
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string ChildProcess::ReadLine() {
    char line[512] = {};
    // fgets keeps the newline and stops after 511 bytes, so a longer line arrives in pieces; a
    // missing stream or the end of the output gives an empty string.
    if (!output_ || !std::fgets(line, sizeof line, output_)) return {};
    return line;
}

void ChildProcess::Write(const std::string& text) {
    if (input_ >= 0) (void)!write(input_, text.data(), text.size());
}

int ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // With WNOHANG, waitpid returns at once while the child still runs, so the loop polls
        // every 10 ms until the deadline passes.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            // A normal exit gives its own status, e.g. 3 for exit(3); a child ended by SIGKILL (9)
            // gives 128 + 9 = 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace app_test
