// chengyi_standin: the local stand-in for the product's server.
//
//   chengyi_standin [--address A] [--port N] [--threads N] [--delay MS] [--fail KIND[:TEXT]]...
//                   [--fail-times N] [--width N] [--refuse-beyond N [--refuse-status 429|503]
//                   [--retry-after S]] | --help | --version
//
// Serves loopback address A (default 127.0.0.1) on port N (default CHENGYI_STANDIN_PORT; 0
// picks a free one), writes "listening on <address>:<port>" as its first line of output once
// it accepts connections, and stops cleanly on SIGTERM or SIGINT. A bad argument is named on
// standard error before the usage, with exit status 2.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "base/native_path.h"
#include "base/open_files.h"
#include "tools/standin_server.h"

namespace {

// The name the program was started by, without its folder: chengyi_standin in the build tree,
// chengyi-standin as installed.
std::string ProgramName(const char* argv0) {
    const std::string name = base::NameOf(argv0 ? argv0 : "");
    return name.empty() ? "chengyi-standin" : name;
}

std::string Usage(const std::string& name) {
    return "Usage: " + name +
           " [--address A] [--port N] [--threads N] [--delay MS] [--fail KIND[:TEXT]]...\n"
           "       [--fail-times N] [--width N] [--refuse-beyond N [--refuse-status 429|503]\n"
           "       [--retry-after S]]\n"
           "Local stand-in for the product's server, on a loopback address only. It answers the\n"
           "generation service's requests with a demonstration rewrite and serves the product's\n"
           "pages; it does not rewrite anything in earnest.\n"
           "\n"
           "Options:\n"
           "  --address A  loopback address to listen on: one of 127.0.0.0/8 or ::1 (default\n"
           "               127.0.0.1)\n"
           "  --port N     port to listen on, 0 for a free one (default " +
           std::to_string(CHENGYI_STANDIN_PORT) +
           ")\n"
           "  --threads N  connections served at the same time (default 64; N + 64 with\n"
           "               --refuse-beyond N; N + 1024 with --width N alone)\n"
           "  --delay MS   wait MS milliseconds before each answer to /api.php, as a slow\n"
           "               service would (raise --threads to keep many waiting at once)\n"
           "  --fail KIND[:TEXT]\n"
           "               answer the requests whose file name or article contains TEXT (all\n"
           "               requests without it) with a fault; may be given more than once, the\n"
           "               first matching one wins. KIND: 500 (HTTP 500), reason (the service's\n"
           "               own refusal), notjson (an HTML page), nostr (JSON without a rewrite),\n"
           "               stall (no answer until the service stops)\n"
           "  --fail-times N\n"
           "               each file name or article meets the faults only on its first N\n"
           "               requests and is answered normally afterwards (default 0: always)\n"
           "  --width N    work on at most N answers to /api.php at once, the delay included;\n"
           "               later requests wait in arrival order (default 0: no limit)\n"
           "  --refuse-beyond N\n"
           "               answer at once, with {\"error\":\"busy\"}, a request to /api.php\n"
           "               that finds N worked on or waiting, as a full service does (default\n"
           "               0: never)\n"
           "  --refuse-status 429|503\n"
           "               the HTTP status of that answer (default 429)\n"
           "  --retry-after S\n"
           "               its Retry-After header, in seconds (default 1; 0: none)\n"
           "  --version    show the version and exit\n"
           "GET /standin/counts answers {\"served\":A,\"refused\":B,\"busiest\":C,\"queued\":D}:\n"
           "the requests to /api.php worked on and refused, and the most worked on and waiting\n"
           "at once.\n";
}

std::optional<long> ParseNumber(std::string_view text, long low, long high) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
    standin::ServerOptions options;
    options.port = CHENGYI_STANDIN_PORT;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << Usage(name);
            return 0;
        }
        if (argument == "--version") {
            std::cout << name << " " << CHENGYI_VERSION << "\n";
            return 0;
        }
        const int first = i;
        std::optional<long> value;
        if (i + 1 < argc && argument == "--address") {
            options.address = argv[++i];
            if (standin::IsLoopbackAddress(options.address)) value = 0;
        } else if (i + 1 < argc && argument == "--port") {
            value = ParseNumber(argv[++i], 0, 65535);
            if (value) options.port = static_cast<int>(*value);
        } else if (i + 1 < argc && argument == "--threads") {
            value = ParseNumber(argv[++i], 1, 4096);
            if (value) options.threads = static_cast<std::size_t>(*value);
        } else if (i + 1 < argc && argument == "--delay") {
            value = ParseNumber(argv[++i], 0, 3'600'000);
            if (value) options.delay = std::chrono::milliseconds(*value);
        } else if (i + 1 < argc && argument == "--fail-times") {
            value = ParseNumber(argv[++i], 0, 1'000'000);
            if (value) options.faultTimes = static_cast<int>(*value);
        } else if (i + 1 < argc && argument == "--fail") {
            if (std::optional<standin::FaultRule> rule = standin::ParseFaultRule(argv[++i])) {
                options.faults.push_back(std::move(*rule));
                value = 0;
            }
        } else if (i + 1 < argc && argument == "--width") {
            value = ParseNumber(argv[++i], 0, 4096);
            if (value) options.width = static_cast<std::size_t>(*value);
        } else if (i + 1 < argc && argument == "--refuse-beyond") {
            value = ParseNumber(argv[++i], 0, 4096);
            if (value) options.refuseBeyond = static_cast<std::size_t>(*value);
        } else if (i + 1 < argc && argument == "--refuse-status") {
            value = ParseNumber(argv[++i], 429, 503);
            if (value && *value != 429 && *value != 503) value.reset();
            if (value) options.refuseStatus = static_cast<int>(*value);
        } else if (i + 1 < argc && argument == "--retry-after") {
            value = ParseNumber(argv[++i], 0, 86'400);
            if (value) options.retryAfter = static_cast<int>(*value);
        }
        if (!value) {
            // The option as given, with its value when it has one.
            std::string given = argv[first];
            if (i > first) given += std::string(" ") + argv[i];
            std::cerr << name << ": bad argument: " << given << "\n" << Usage(name);
            return 2;
        }
    }

    std::signal(SIGPIPE, SIG_IGN);
    // A batch brings thousands of connections at once, each a descriptor while it waits.
    base::RaiseOpenFileLimit();
    // SIGTERM and SIGINT are blocked before any thread starts, so every thread inherits the
    // mask and only the sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    standin::StandinServer server(options);
    const int port = server.Start();
    // An IPv6 address is written in brackets, as in a URL.
    const std::string address = options.address.find(':') == std::string::npos
                                    ? options.address
                                    : "[" + options.address + "]";
    if (port < 0) {
        std::cerr << name << ": cannot listen on " << address << ":" << options.port << "\n";
        return 1;
    }
    std::cout << "listening on " << address << ":" << port << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
    return 0;
}
