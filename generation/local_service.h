// The stand-in of a build whose server is this machine: when such a program starts and nothing
// answers on its built-in host, it runs the stand-in installed or built with it there, and
// stops it again when it ends. A build for a real server never starts anything.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

// True when `host` ("name[:port]") is this machine: "localhost", an IPv4 address of
// 127.0.0.0/8, or "[::1]".
bool IsLoopbackHost(std::string_view host);

// How making sure of a local service went.
struct LocalServiceStart {
    enum class State {
        NotLocal,   // the host is not this machine: nothing was started
        Answering,  // something already listens there and is left alone
        Started,    // the stand-in was started and listens
        Failed,     // it could not be started; `problem` says why
    };
    State state = State::NotLocal;
    std::string problem;  // one line, for Failed
};

// A stand-in process that this program started, stopped when the object goes.
class LocalStandIn {
public:
    LocalStandIn() = default;
    ~LocalStandIn();
    LocalStandIn(const LocalStandIn&) = delete;
    LocalStandIn& operator=(const LocalStandIn&) = delete;

    // When `host` is a loopback host on which nothing listens (the port defaults to 80), runs
    // `program --address A --port P` and waits up to `limit` for its "listening on" line. The
    // stand-in ends with this process however it ends: Stop, or the process's own end, even
    // by SIGKILL. It also ends with the calling thread, so call this from one that lives as
    // long as the stand-in is needed (the main thread). Starts nothing while a stand-in
    // started here still runs.
    LocalServiceStart Start(std::string_view host, const std::string& program,
                            std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Ends the stand-in started here, if any: SIGTERM, SIGKILL when it has not ended within a
    // second. Returns once it has ended.
    void Stop();

    // True while a stand-in started here runs.
    bool Running() const { return pid_ > 0; }

private:
    int pid_ = -1;
};

// The stand-in beside the running program: "chengyi-standin" in its folder (as installed),
// else "../tools/chengyi_standin" from it (a build tree). Empty when there is neither.
std::string StandInBesideProgram();

// Start of the program's own stand-in, for the built-in host (ProductHost), when `serviceUrl`
// is the built-in service (ServiceUrl); a program pointed elsewhere starts nothing. The
// stand-in is stopped by StopBuiltInService, which also runs when the process exits normally.
LocalServiceStart StartBuiltInService(std::string_view serviceUrl);

// Stops the stand-in that StartBuiltInService started, if any. For the exit routines of a
// program that ends without running the process's own (_exit).
void StopBuiltInService();
