// The stand-in that a build for this machine starts itself: which hosts count as this machine,
// when it is started and when not, what a failed start says, and that it never outlives the
// program that started it. Every stand-in here listens on a free port of the test's own.
#include "generation/local_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "generation/protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/local_peer.h"
#include "tests/support/standin.h"
#include "tests/support/temp_path.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = LocalServiceStart::State;
using test_support::UnusedLoopbackPort;

// A socket connected to `address` ("127.0.0.2", "::1"):`port`; -1 when none can be made.
int Connect(const std::string& address, int port) {
    const bool v6 = address.find(':') != std::string::npos;
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int result = -1;
    if (v6) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, address.c_str(), &to.sin6_addr);
        result = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        result = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    if (result == 0) return fd;
    close(fd);
    return -1;
}

// The status line of the answer to a GET of `path` from `address`:`port`; empty when nothing
// answers.
std::string StatusLine(const std::string& address, int port, const std::string& path) {
    const int fd = Connect(address, port);
    if (fd < 0) return {};
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: x\r\n\r\n";
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buffer[512];
        ssize_t n = 0;
        while (answer.find("\r\n") == std::string::npos &&
               (n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

bool Listening(int port) {
    const int fd = test_support::ConnectLoopback(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// Waits up to `limit` for `port` to stop listening.
bool StopsListening(int port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Listening(port)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A shell script at `path` with `body`, made executable.
void WriteScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

TEST(LocalService, LoopbackHosts) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1:8936", true},
        {"127.0.0.1", true},
        {"127.1.2.3:80", true},
        {"localhost:8936", true},
        {"LocalHost", true},
        {"[::1]:8936", true},
        {"[::1]", true},
        {"www.example.com", false},
        {"example.com:8936", false},
        {"10.0.0.1:8936", false},
        {"128.0.0.1", false},
        {"[::2]:80", false},
        {"[fe80::1]", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:0", false},
        {"127.0.0.1:65536", false},
        {"127.0.0.1:80x", false},
        {"localhost.example", false},
        {"127.0.0.1.example", false},
        {"[::1]8936", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(LocalService, StartsTheStandInWhereNothingListensAndStopsIt) {
    struct Case {
        std::string name;     // the host without its port
        std::string address;  // where the stand-in is to be found
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"localhost", "127.0.0.1"},
        {"127.0.0.2", "127.0.0.2"},
        {"[::1]", "::1"},
    };
    for (const Case& c : cases) {
        const int port = UnusedLoopbackPort();
        ASSERT_GT(port, 0);
        const std::string host = c.name + ":" + std::to_string(port);
        LocalStandIn standIn;
        const LocalServiceStart start = standIn.Start(host, test_support::StandInProgram());
        // A system with IPv6 switched off has no ::1 to listen on.
        if (c.address == "::1" &&
            start.problem.find("cannot listen on [::1]") != std::string::npos) {
            continue;
        }
        ASSERT_EQ(start.state, State::Started) << host << ": " << start.problem;
        EXPECT_TRUE(standIn.Running()) << host;
        EXPECT_EQ(StatusLine(c.address, port, "/gg/index.html"), "HTTP/1.1 200 OK") << host;

        // It answers now: a second start leaves it to itself.
        LocalStandIn another;
        EXPECT_EQ(another.Start(host, test_support::StandInProgram()).state, State::Answering)
            << host;
        EXPECT_FALSE(another.Running()) << host;

        standIn.Stop();
        EXPECT_FALSE(standIn.Running()) << host;
        const int fd = Connect(c.address, port);
        EXPECT_LT(fd, 0) << host << ": stopped by the time Stop returns";
        if (fd >= 0) close(fd);
        standIn.Stop();  // a second stop does nothing
    }
}

TEST(LocalService, StartsNothingWhereItNeedNot) {
    test_support::TempFolder temp;
    ASSERT_TRUE(temp.Made());
    // A program that would leave a mark had it been run.
    const fs::path program = temp.Path() / "marker";
    const fs::path mark = temp.Path() / "ran";
    WriteScript(program, "touch '" + mark.string() + "'");

    test_support::LocalPeer peer(
        std::vector<test_support::Reply>{test_support::Reply::Full(200, "someone else")});
    struct Case {
        std::string host;
        State state;
    };
    const Case cases[] = {
        {"127.0.0.1:" + std::to_string(peer.Port()), State::Answering},
        {"localhost:" + std::to_string(peer.Port()), State::Answering},
        {"www.example.com", State::NotLocal},
        {"192.0.2.1:" + std::to_string(UnusedLoopbackPort()), State::NotLocal},
        {"example.com:" + std::to_string(UnusedLoopbackPort()), State::NotLocal},
    };
    for (const Case& c : cases) {
        LocalStandIn standIn;
        const LocalServiceStart start = standIn.Start(c.host, program.string());
        EXPECT_EQ(start.state, c.state) << c.host << ": " << start.problem;
        EXPECT_FALSE(standIn.Running()) << c.host;
    }
    EXPECT_FALSE(fs::exists(mark)) << "nothing was run";

    // A program pointed at another service than the built-in one starts nothing at all.
    EXPECT_EQ(
        StartBuiltInService("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/api.php")
            .state,
        State::NotLocal);
    EXPECT_EQ(StartBuiltInService("").state, State::NotLocal);
}

TEST(LocalService, FailedStartsSayWhy) {
    test_support::TempFolder temp;
    ASSERT_TRUE(temp.Made());
    WriteScript(temp.Path() / "refuses", "echo 'cannot listen there' >&2; exit 3");
    WriteScript(temp.Path() / "silent", "exec sleep 30");
    WriteScript(temp.Path() / "chatty", "echo 'listening soon'; exec sleep 30");
    std::ofstream(temp.Path() / "not-a-program") << "text";

    struct Case {
        std::string program;
        std::string problem;
    };
    const Case cases[] = {
        {(temp.Path() / "missing").string(),
         "cannot run " + (temp.Path() / "missing").string() + ": No such file or directory"},
        {(temp.Path() / "not-a-program").string(),
         "cannot run " + (temp.Path() / "not-a-program").string() + ": Permission denied"},
        {(temp.Path() / "refuses").string(), "refuses ended with status 3: cannot listen there"},
        {(temp.Path() / "silent").string(), "silent did not listen within 1 s"},
        {(temp.Path() / "chatty").string(), "chatty did not listen within 1 s"},
        {"", "no stand-in program"},
    };
    for (const Case& c : cases) {
        const int port = UnusedLoopbackPort();
        LocalStandIn standIn;
        const auto started = std::chrono::steady_clock::now();
        const LocalServiceStart start =
            standIn.Start("127.0.0.1:" + std::to_string(port), c.program, 1s);
        EXPECT_EQ(start.state, State::Failed) << c.program;
        EXPECT_EQ(start.problem, c.problem) << c.program;
        EXPECT_FALSE(standIn.Running()) << c.program;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.program;
    }
}

// A port taken by the time the stand-in binds it: the stand-in's own message comes back.
TEST(LocalService, StandInThatCannotListenTellsSo) {
    const int port = UnusedLoopbackPort();
    // Bound but not listening: connections are refused, and the stand-in cannot bind.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    LocalStandIn standIn;
    const LocalServiceStart start =
        standIn.Start("127.0.0.1:" + std::to_string(port), test_support::StandInProgram());
    close(fd);
    EXPECT_EQ(start.state, State::Failed);
    EXPECT_EQ(start.problem,
              "chengyi_standin ended with status 1: chengyi_standin: cannot listen "
              "on 127.0.0.1:" +
                  std::to_string(port));
}

// Killed at once, the program that started the stand-in takes it along.
TEST(LocalService, EndsWithTheProgramThatStartedIt) {
    const int port = UnusedLoopbackPort();
    test_support::ChildProcess child(
        {LOCAL_SERVICE_CHILD, std::to_string(port), test_support::StandInProgram()});
    ASSERT_EQ(child.ReadLine(20s), "started\n");
    ASSERT_TRUE(Listening(port));
    std::string pid = child.ReadLine(5s);
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(kill(std::stoi(pid), SIGKILL), 0);
    EXPECT_EQ(child.WaitForExit(10s), 128 + SIGKILL);
    EXPECT_TRUE(StopsListening(port, 5s));
}

}  // namespace
