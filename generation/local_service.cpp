#include "generation/local_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/native_path.h"
#include "base/no_destructor.h"
#include "generation/product.h"
#include "generation/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Where a loopback host listens: a numeric address and a port.
struct Endpoint {
    std::string address;  // "127.0.0.1", or "::1"
    int port = 80;
    bool v6 = false;
};

std::optional<int> PortOf(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// The address and port of `host` when it is a loopback host; nullopt otherwise (and for a
// malformed one).
std::optional<Endpoint> LoopbackEndpoint(std::string_view host) {
    Endpoint endpoint;
    std::string_view name = host;
    std::string_view port;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = host.substr(1, close - 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
        in6_addr address{};
        if (inet_pton(AF_INET6, std::string(name).c_str(), &address) != 1 ||
            !IN6_IS_ADDR_LOOPBACK(&address)) {
            return std::nullopt;
        }
        endpoint.address = "::1";
        endpoint.v6 = true;
    } else {
        const std::size_t colon = host.rfind(':');
        if (colon != std::string_view::npos) {
            name = host.substr(0, colon);
            port = host.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        if (base::EqualsIgnoringAsciiCase(name, "localhost")) {
            endpoint.address = "127.0.0.1";
        } else {
            in_addr address{};
            if (inet_pton(AF_INET, std::string(name).c_str(), &address) != 1 ||
                (ntohl(address.s_addr) >> 24) != 127) {
                return std::nullopt;
            }
            endpoint.address = std::string(name);
        }
    }
    if (!port.empty()) {
        const std::optional<int> number = PortOf(port);
        if (!number) return std::nullopt;
        endpoint.port = *number;
    }
    return endpoint;
}

// True when something accepts connections at `endpoint`. On this machine a connection is
// accepted or refused at once.
bool Listens(const Endpoint& endpoint) {
    const int fd = socket(endpoint.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int result = -1;
    if (endpoint.v6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(endpoint.port));
        address.sin6_addr = in6addr_loopback;
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(endpoint.port));
        inet_pton(AF_INET, endpoint.address.c_str(), &address.sin_addr);
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    close(fd);
    return result == 0;
}

// What the child has written so far, at most 4 KiB of it.
std::string OutputOf(int fd) {
    char buffer[4096];
    const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// True when `output` holds a whole line that starts with "listening on ".
bool SaysListening(const std::string& output) {
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        if (end == std::string::npos) return false;
        if (output.compare(at, 13, "listening on ") == 0) return true;
        at = end + 1;
    }
    return false;
}

// The first line of `output` that is not blank, without its line break, cut to 200 bytes.
std::string FirstLine(const std::string& output) {
    std::size_t at = output.find_first_not_of(" \t\r\n");
    if (at == std::string::npos) return {};
    const std::size_t end = output.find_first_of("\r\n", at);
    return output.substr(at, std::min<std::size_t>(end == std::string::npos ? end : end - at, 200));
}

// The exit status of `pid` once it has ended (128 + signal when one ended it; -1 when it is
// no child of ours any more), or nullopt while it runs.
std::optional<int> Reaped(pid_t pid, bool block) {
    int status = 0;
    pid_t result = 0;
    do {
        result = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    // Reaped by someone else already (a handler that waits for any child).
    if (result < 0 && errno == ECHILD) return -1;
    if (result != pid) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

LocalServiceStart Failed(std::string problem) {
    return {LocalServiceStart::State::Failed, std::move(problem)};
}

}  // namespace

bool IsLoopbackHost(std::string_view host) { return LoopbackEndpoint(host).has_value(); }

LocalStandIn::~LocalStandIn() { Stop(); }

LocalServiceStart LocalStandIn::Start(std::string_view host, const std::string& program,
                                      std::chrono::milliseconds limit) {
    const std::optional<Endpoint> endpoint = LoopbackEndpoint(host);
    if (!endpoint) return {};
    if (Listens(*endpoint)) return {LocalServiceStart::State::Answering, {}};
    if (pid_ > 0) return Failed("a stand-in started earlier still runs");
    if (program.empty()) return Failed("no stand-in program");

    // Everything the child needs is made before the fork: between fork and exec the child of a
    // threaded process may only make async-signal-safe calls.
    std::vector<std::string> arguments = {program, "--address", endpoint->address, "--port",
                                          std::to_string(endpoint->port)};
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The child's output goes to a file in memory, where it never blocks on a full pipe and
    // can be read from the start; a pipe that closes at exec tells whether exec failed.
    const int output = memfd_create("chengyi-standin-output", MFD_CLOEXEC);
    if (output < 0) return Failed(std::string("cannot make its output file: ") + strerror(errno));
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2] = {-1, -1};
    if (input < 0 || pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        close(output);
        if (input >= 0) close(input);
        return Failed(std::string("cannot prepare its start: ") + strerror(error));
    }

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A group of its own keeps the terminal's Ctrl+C to this program, which stops it in
        // turn; it ends when the thread that started it ends, even by SIGKILL.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(0);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaction(signal, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        // Nothing else of this program's (its sockets, a caller's pipes) goes with it.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        execv(argv[0], argv.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    const int forkError = errno;
    close(input);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        close(output);
        return Failed(std::string("cannot start a process: ") + strerror(forkError));
    }
    int execError = 0;
    ssize_t n = 0;
    do {
        n = read(report[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof execError)) {
        Reaped(pid, true);
        close(output);
        return Failed("cannot run " + program + ": " + strerror(execError));
    }

    const auto deadline = Clock::now() + limit;
    std::optional<int> ended;
    bool listening = false;
    for (;;) {
        listening = SaysListening(OutputOf(output));
        if (listening) break;
        ended = Reaped(pid, false);
        if (ended || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(10ms);
    }
    const std::string said = FirstLine(OutputOf(output));
    close(output);
    if (listening) {
        pid_ = pid;
        return {LocalServiceStart::State::Started, {}};
    }
    if (!ended) {
        kill(pid, SIGKILL);
        Reaped(pid, true);
    }
    // Another program may have started its own stand-in there in the meantime.
    if (Listens(*endpoint)) return {LocalServiceStart::State::Answering, {}};
    const std::string name = base::NameOf(program);
    if (ended) {
        return Failed(name + " ended with status " + std::to_string(*ended) +
                      (said.empty() ? std::string() : ": " + said));
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return Failed(name + " did not listen within " + std::to_string(seconds) + " s");
}

void LocalStandIn::Stop() {
    if (pid_ <= 0) return;
    const pid_t pid = pid_;
    pid_ = -1;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + 1s;
    while (!Reaped(pid, false)) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            Reaped(pid, true);
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

std::string StandInBesideProgram() {
    const NativePath folder = RunDirectory();
    if (folder.empty()) return {};
    for (const char* relative : {"/chengyi-standin", "/../tools/chengyi_standin"}) {
        std::string path = folder + relative;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

namespace {

LocalStandIn& BuiltInStandIn() {
    static base::NoDestructor<LocalStandIn> standIn;
    return *standIn;
}

}  // namespace

LocalServiceStart StartBuiltInService(std::string_view serviceUrl) {
    if (serviceUrl != ServiceUrl || !IsLoopbackHost(ProductHost)) return {};
    const std::string program = StandInBesideProgram();
    if (program.empty()) {
        return Failed("no chengyi-standin beside the program in " + RunDirectory());
    }
    LocalServiceStart start = BuiltInStandIn().Start(ProductHost, program);
    static bool stopAtExit = false;
    if (start.state == LocalServiceStart::State::Started && !stopAtExit) {
        stopAtExit = std::atexit(StopBuiltInService) == 0;
    }
    return start;
}

void StopBuiltInService() { BuiltInStandIn().Stop(); }
