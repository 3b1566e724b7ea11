// The local stand-in for the product's server, run as a child process for one test.
#pragma once

#include <sys/types.h>

#include <string>

namespace app_test {

class StandIn {
public:
    // Starts the stand-in on an ephemeral port of 127.0.0.1 (or on `port`) and waits until it
    // listens.
    explicit StandIn(int port = 0);
    // Stops it with SIGTERM, and with SIGKILL when it has not ended 10 s later.
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // False when the stand-in is not built or did not start listening.
    bool Running() const { return port_ > 0; }
    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path = "") const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// True when the build has a stand-in to start.
bool StandInBuilt();

}  // namespace app_test
