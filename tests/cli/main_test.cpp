// The program itself, as a shell starts it: signals, exit statuses, what it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tests/cli/cli_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using cli_test::ReadFile;
using cli_test::StandIn;
using cli_test::TempFolder;
using cli_test::WriteFile;
using test_support::ChildProcess;
namespace fs = std::filesystem;

// The program under `sh -c`, which prints its own process id before it becomes the program, so
// that the test can signal it.
std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments) {
    std::string command = "echo $$; exec '" CHENGYI_CLI "'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    return std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", command});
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
                        temp / "report.json", "--service", service.Url()});
    const int pid = std::atoi(child->ReadLine(10s).c_str());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(800ms);  // the uploads are under way and wait for answers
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
    // The uploads in flight were aborted: like the files never sent, they were not processed.
    EXPECT_EQ(count("\"outcome\":\"not-started\",\"reason\":\"stopped\""), 30u) << report;
    EXPECT_EQ(count("\"attempts\":1"), 5u) << report;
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

TEST(Program, VersionAndUsageErrors) {
    auto version = Start({"--version"});
    version->ReadLine();
    EXPECT_EQ(version->ReadLine(), "chengyi-cli " CHENGYI_VERSION "\n");
    EXPECT_EQ(version->WaitForExit(10s), 0);

    auto unknown = Start({"batch", "--frobnicate"});
    EXPECT_EQ(unknown->WaitForExit(10s), 2);
}

}  // namespace
