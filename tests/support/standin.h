// The local stand-in for the product's server, run as a child process for one test or
// benchmark: started on 127.0.0.1, its port read from the first line it prints
// ("listening on 127.0.0.1:<port>") within a deadline, and stopped when the object goes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

// How to start the stand-in.
struct StandInOptions {
    std::string program;                 // empty: the stand-in of this build
    int port = 0;                        // 0: a free port of the system's choice
    std::vector<std::string> arguments;  // added after "--port N", e.g. {"--threads", "8"}
    std::chrono::milliseconds startLimit = std::chrono::seconds(20);  // for the first line
};

class StandIn {
public:
    // Starts the stand-in on an ephemeral port of 127.0.0.1 (or on `port`) and waits until it
    // listens.
    explicit StandIn(int port = 0);
    explicit StandIn(const StandInOptions& options);
    // Stops it with SIGTERM, and with SIGKILL when it has not ended 10 s later.
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // False when the stand-in is not built or did not start listening.
    bool Running() const { return port_ > 0; }
    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path = "") const;
    // The first line it printed, without its line break; empty when it printed no whole line
    // before it ended or the start limit passed.
    const std::string& FirstLine() const { return firstLine_; }
    // Why it is not running; empty while it is.
    const std::string& Problem() const { return problem_; }

    // Sends `signal` (none when 0), waits up to 10 s and returns the exit status (128 + signal
    // when a signal ended it), or -1 when it was never started or has not ended; one that has
    // not ended is still killed by the destructor.
    int Stop(int signal = SIGTERM);

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int exitStatus_ = -1;  // once it has ended and been reaped
    std::string firstLine_;
    std::string problem_;
};

// True when the build has a stand-in to start.
bool StandInBuilt();

// The path of this build's stand-in program; empty when the build has none.
const char* StandInProgram();

}  // namespace test_support
