// The program itself, as a shell starts it: signals, exit statuses, what it leaves behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <thread>

#include "generation/local_service.h"
#include "generation/product.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/local_peer.h"
#include "tests/support/private_network.h"
#include "tools/json_text.h"

namespace {

using namespace std::chrono_literals;
using cli_test::ReadFile;
using cli_test::StandIn;
using cli_test::TempFolder;
using cli_test::WriteFile;
using test_support::ChildProcess;
namespace fs = std::filesystem;

// The program under `sh -c`, which prints its own process id before it becomes the program, so
// that the test can signal it. Its standard error goes to `errFile` when one is named.
std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments,
                                    const std::string& errFile = "",
                                    const std::vector<std::string>& environment = {}) {
    std::string command = "echo $$; exec '" CHENGYI_CLI "'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    if (!errFile.empty()) command += " 2>'" + errFile + "'";
    return std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", command},
                                          environment);
}

// Everything the child writes to its standard output, after its process id.
std::string RestOf(ChildProcess& child) {
    std::string all;
    for (std::string line; !(line = child.ReadLine(10s)).empty();) all += line;
    return all;
}

// The data lines of a CSV report (its header left out).
std::vector<std::string> ReportLines(const std::string& path) {
    std::vector<std::string> lines = cli_test::Lines(ReadFile(path));
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(part) != std::string::npos;
    }));
}

TEST(Program, CtrlCStopsTheBatchWritesTheReportAndExits130) {
    standin::ServerOptions options;
    options.delay = 30s;  // no upload finishes on its own
    StandIn service(options);
    ASSERT_TRUE(service.Running());
    TempFolder temp;
    fs::create_directories(temp.Path() / "in");
    fs::create_directories(temp.Path() / "out");
    for (int i = 0; i < 30; ++i) WriteFile(temp / ("in/" + std::to_string(i) + ".txt"), "text");

    auto child = Start({"batch", temp / "in", "--out", temp / "out", "--jobs", "5", "--report",
                        temp / "report.json", "--service", service.Url()},
                       temp / "err.txt");
    const int pid = std::atoi(child->ReadLine(10s).c_str());
    ASSERT_GT(pid, 0);
    // The uploads are under way and wait for answers.
    const auto started = std::chrono::steady_clock::now();
    while (service.Busiest() < 5 && std::chrono::steady_clock::now() - started < 20s) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(service.Busiest(), 5);
    const auto interrupted = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    EXPECT_EQ(child->WaitForExit(10s), 130);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 2s);

    const std::string report = ReadFile(temp / "report.json");
    auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = report.find(part, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    EXPECT_EQ(count("\"path\":"), 30u) << report;
    EXPECT_EQ(count("\"outcome\":\"failed\",\"reason\":\"stopped\""), 5u) << report;
    EXPECT_EQ(count("\"outcome\":\"not-started\",\"reason\":\"stopped\""), 25u) << report;
    // The summary counts what was stopped rather than listing every file.
    const std::string err = ReadFile(temp / "err.txt");
    EXPECT_NE(err.find("stopping: no more uploads start"), std::string::npos) << err;
    EXPECT_NE(err.find("Stopped: 30 files, 0 written, 0 failed, 5 stopped, 25 not started"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("failed  "), std::string::npos) << err;
    // Nothing written, and no temporary file left anywhere.
    EXPECT_TRUE(fs::is_empty(temp.Path() / "out"));
    EXPECT_TRUE(cli_test::HiddenNames(temp.Path()).empty());
    service.Stop();
}

TEST(Program, CtrlCEndsARewriteAtOnceWithoutAnOutput) {
    standin::ServerOptions options;
    options.delay = 30s;
    StandIn service(options);
    ASSERT_TRUE(service.Running());
    TempFolder temp;
    WriteFile(temp / "a.txt", "An article.");
    auto child = Start(
        {"rewrite", temp / "a.txt", "--output", temp / "new.txt", "--service", service.Url()});
    const int pid = std::atoi(child->ReadLine(10s).c_str());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    EXPECT_EQ(child->WaitForExit(2s), 130);
    EXPECT_FALSE(fs::exists(temp / "new.txt"));
    EXPECT_TRUE(cli_test::HiddenNames(temp.Path()).empty());
    service.Stop();
}

TEST(Program, HangupTerminateAndACrashKeepEveryFinishedRowOfTheReport) {
    // Files named "quick" are answered at once; the others wait until the program stops, or
    // are answered too once the service has recovered.
    std::atomic<bool> recovered{false};
    test_support::LocalPeer peer([&](const test_support::Request& request, std::size_t) {
        if (!recovered && request.body.find("quick") == std::string::npos) {
            return test_support::Reply().Stall();
        }
        return test_support::Reply::Full(200, standin::JsonObjectOf({{"str", "rewritten"}}));
    });
    ASSERT_TRUE(peer.Listening());
    struct Case {
        const char* name;
        int signal;
        int status;
    };
    const std::vector<Case> cases{
        {"SIGHUP, a closed terminal", SIGHUP, 129},
        {"SIGTERM", SIGTERM, 143},
        {"SIGKILL, as a crash", SIGKILL, 137},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recovered = false;
        TempFolder temp;
        fs::create_directories(temp.Path() / "in");
        fs::create_directories(temp.Path() / "out");
        for (int i = 0; i < 20; ++i) {
            WriteFile(
                temp / ("in/" + std::string(i < 5 ? "quick" : "slow") + std::to_string(i) + ".txt"),
                "text");
        }
        auto child = Start({"batch", temp / "in", "--out", temp / "out", "--jobs", "20", "--report",
                            temp / "report.csv", "--service", peer.Url("/api.php")},
                           temp / "err.txt");
        const int pid = std::atoi(child->ReadLine(10s).c_str());
        ASSERT_GT(pid, 0);
        // The five quick files are in the report as soon as they are done, after a pending
        // row for every file, written before the first upload.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (Count(ReportLines(temp / "report.csv"), ",written,") < 5 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(Count(ReportLines(temp / "report.csv"), ",written,"), 5u);
        ASSERT_EQ(::kill(pid, c.signal), 0);
        EXPECT_EQ(child->WaitForExit(10s), c.status);

        const std::vector<std::string> rows = ReportLines(temp / "report.csv");
        EXPECT_EQ(Count(rows, ",written,"), 5u);
        const std::string err = ReadFile(temp / "err.txt");
        if (c.signal == SIGKILL) {
            EXPECT_EQ(rows.size(), 25u);
            EXPECT_EQ(Count(rows, ",pending,"), 20u);
            // The journal was cut: the fifteen files without a row of their own go again,
            // the five written ones do not.
            recovered = true;
            const std::size_t before = peer.RequestCount();
            auto retry = Start(
                {"batch", "--retry-failed", temp / "report.csv", "--service", peer.Url("/api.php")},
                temp / "retry-err.txt");
            EXPECT_EQ(retry->WaitForExit(20s), 0) << ReadFile(temp / "retry-err.txt");
            EXPECT_EQ(peer.RequestCount(), before + 15);
            EXPECT_NE(ReadFile(temp / "retry-err.txt")
                          .find("was cut short before its run ended: its 15 files"),
                      std::string::npos)
                << ReadFile(temp / "retry-err.txt");
            continue;
        }
        // Like Ctrl+C: the files in flight are stopped, the report and the summary written.
        EXPECT_EQ(rows.size(), 20u);
        EXPECT_EQ(Count(rows, ",failed,stopped,"), 15u);
        EXPECT_NE(err.find("Stopped: 20 files, 5 written, 0 failed, 15 stopped"), std::string::npos)
            << err;
        EXPECT_TRUE(cli_test::HiddenNames(temp.Path() / "out").empty());
    }
}

TEST(Program, SigtermEndsARewriteWith143) {
    standin::ServerOptions options;
    options.delay = 30s;
    StandIn service(options);
    ASSERT_TRUE(service.Running());
    TempFolder temp;
    WriteFile(temp / "a.txt", "An article.");
    auto child = Start({"rewrite", temp / "a.txt", "--service", service.Url()});
    const int pid = std::atoi(child->ReadLine(10s).c_str());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(child->WaitForExit(2s), 143);
    EXPECT_EQ(RestOf(*child), "");
    service.Stop();
}

TEST(Program, HelpSpeaksTheLocalesLanguage) {
    struct Case {
        std::vector<std::string> environment;
        std::string start;
    };
    const std::vector<Case> cases{
        {{"LANG=zh_CN.UTF-8", "LC_ALL=", "LC_MESSAGES="},
         "\xE7\x94\xA8\xE6\xB3\x95: chengyi-cli"},  // 用法
        {{"LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES="}, "Usage: chengyi-cli"},
        {{"LANG=zh_CN.UTF-8", "LC_ALL=en_US.UTF-8", "LC_MESSAGES="}, "Usage: chengyi-cli"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment[0] + " " + c.environment[1]);
        auto help = Start({"--help"}, "", c.environment);
        help->ReadLine();
        EXPECT_TRUE(RestOf(*help).starts_with(c.start));
        EXPECT_EQ(help->WaitForExit(10s), 0);
    }
}

TEST(Program, VersionAndUsageErrors) {
    auto version = Start({"--version"});
    version->ReadLine();
    EXPECT_EQ(version->ReadLine(), "chengyi-cli " CHENGYI_VERSION "\n");
    EXPECT_EQ(version->WaitForExit(10s), 0);

    auto unknown = Start({"batch", "--frobnicate"});
    EXPECT_EQ(unknown->WaitForExit(10s), 2);
}

// Everything the program writes to standard output and error, and its exit status.
std::pair<std::string, int> RunToEnd(const std::vector<std::string>& arguments) {
    std::string command = "exec '" CHENGYI_CLI "'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    ChildProcess child({"/bin/sh", "-c", command + " 2>&1"});
    std::string output;
    for (std::string line; !(line = child.ReadLine(30s)).empty();) output += line;
    return {output, child.WaitForExit(30s)};
}

// Without --service the tool talks to its built-in host; a build for this machine starts its
// stand-in there when nothing answers and stops it at its end. With --service, or with nothing
// to send, it starts none: with the built-in port held (bound, not listening) a start would
// fail and say so. In a network of the test's own, where the built-in port is free; it is held
// before anything has connected there, as a closed connection would keep it a while.
TEST(Program, StartsTheBuiltInStandInOnlyForTheBuiltInService) {
    if (!IsLoopbackHost(ProductHost)) GTEST_SKIP() << "built for " << ProductHost;
    if (!test_support::EnterPrivateNetwork()) {
        const char* why = "no network of the test's own can be made here for the built-in port";
        const char* ci = std::getenv("CI");
        if (ci && *ci) FAIL() << why;
        GTEST_SKIP() << why;
    }
    const int port = std::atoi(ProductHost.c_str() + ProductHost.rfind(':') + 1);
    ASSERT_GT(port, 0);
    TempFolder temp;
    WriteFile(temp / "a.txt", "The first sentence. The second sentence.");

    const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    StandIn service;
    ASSERT_TRUE(service.Running());
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{"rewrite", temp / "a.txt", "--output", temp / "b.txt"}, 1},  // the built-in one
        {{"rewrite", temp / "a.txt", "--output", temp / "c.txt", "--service", service.Url()}, 0},
        {{"batch", temp / "a.txt", "--out", temp / "out", "--service", service.Url()}, 0},
        {{"--version"}, 0},
        {{"rewrite", "--help"}, 0},
        {{"batch", "--frobnicate"}, 2},
    };
    for (const Case& c : cases) {
        std::filesystem::create_directories(temp.Path() / "out");
        const auto [said, ended] = RunToEnd(c.arguments);
        EXPECT_EQ(ended, c.status) << c.arguments[0] << " " << c.arguments.back() << ": " << said;
        const bool tried = said.find("the local stand-in did not start") != std::string::npos;
        EXPECT_EQ(tried, c.status == 1)
            << c.arguments[0] << " " << c.arguments.back() << ": " << said;
    }
    close(held);

    auto [output, status] = RunToEnd({"rewrite", temp / "a.txt", "--output", temp / "new.txt"});
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(ReadFile(temp / "new.txt").find("The second sentence. The first sentence."),
              std::string::npos)
        << "rewritten by the stand-in";
    const int connection = test_support::ConnectLoopback(port);
    EXPECT_LT(connection, 0) << "the stand-in stopped with the program";
    if (connection >= 0) close(connection);
}

}  // namespace
