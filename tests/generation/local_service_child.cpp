// A child process for local_service_test: starts the stand-in argv[2] on 127.0.0.1:argv[1],
// prints "started" and its own process id, and waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "generation/local_service.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    LocalStandIn standIn;
    const LocalServiceStart start = standIn.Start(std::string("127.0.0.1:") + argv[1], argv[2]);
    if (start.state != LocalServiceStart::State::Started) {
        std::printf("failed: %s\n", start.problem.c_str());
        return 1;
    }
    std::printf("started\n%d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    for (;;) pause();
}
