// Closing the window while batch workers wait for their replies ends the program at once,
// with no output written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/local_peer.h"
#include "tests/support/temp_path.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Shutdown, ClosingDuringABatchEndsTheProgramAtOnceWithoutOutputs) {
    test_support::LocalPeer service(
        [](const test_support::Request&, std::size_t) { return test_support::Reply().Stall(); });
    ASSERT_TRUE(service.Listening());

    const test_support::TempFolder temp("chengyi_close_during_batch");
    ASSERT_TRUE(temp.Made());
    const fs::path& folder = temp.Path();
    fs::create_directories(folder / "in");
    fs::create_directories(folder / "out");
    std::vector<std::string> arguments = {CLOSE_DURING_BATCH, service.Url("/api.php"),
                                          (folder / "out").string()};
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        std::ofstream(folder / "in" / name) << "text of " << name;
        arguments.push_back((folder / "in" / name).string());
    }

    test_support::ChildProcess program(arguments);
    ASSERT_EQ(program.ReadLine(), "started\n");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (service.RequestCount() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(service.RequestCount(), 3u) << "every worker waits for its reply";

    program.Write("close\n");
    EXPECT_EQ(program.WaitForExit(10s), 0) << "the program ends promptly after the close";
    EXPECT_TRUE(fs::is_empty(folder / "out")) << "no output appears";
}

TEST(Shutdown, ClosingDuringASingleArticleRunEndsTheProgramPromptly) {
    test_support::LocalPeer service(
        [](const test_support::Request&, std::size_t) { return test_support::Reply().Stall(); });
    ASSERT_TRUE(service.Listening());
    test_support::ChildProcess program({CLOSE_DURING_BATCH, service.Url("/api.php"), "--article"});
    ASSERT_EQ(program.ReadLine(), "started\n");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (service.RequestCount() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(service.RequestCount(), 1u) << "the first pass waits for its reply";

    program.Write("close\n");
    EXPECT_EQ(program.WaitForExit(5s), 0) << "the program ends promptly after the close";
    EXPECT_EQ(service.RequestCount(), 1u) << "no further pass";
}

// SIGTERM (a logout, a shutdown, kill), SIGINT and SIGHUP during a batch whose outputs are
// being written end the program as closing the window does: at once, and without a hidden file
// that never took its name.
TEST(Shutdown, ASignalDuringABatchEndsItAsClosingDoesAndLeavesNoHiddenFile) {
    test_support::LocalPeer service([](const test_support::Request&, std::size_t) {
        return test_support::Reply::Full(200, "{\"str\":\"rewritten\"}");
    });
    ASSERT_TRUE(service.Listening());
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        const test_support::TempFolder temp("chengyi_signal_during_batch");
        ASSERT_TRUE(temp.Made());
        const fs::path& folder = temp.Path();
        fs::create_directories(folder / "in");
        fs::create_directories(folder / "out");
        std::vector<std::string> arguments = {CLOSE_DURING_BATCH, service.Url("/api.php"),
                                              (folder / "out").string()};
        for (int i = 0; i < 400; ++i) {
            const std::string name = std::to_string(i) + ".txt";
            std::ofstream(folder / "in" / name) << "text " << i;
            arguments.push_back((folder / "in" / name).string());
        }
        test_support::ChildProcess program(arguments);
        ASSERT_EQ(program.ReadLine(), "started\n");
        // Outputs are being written when the signal comes.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (service.RequestCount() < 50 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(::kill(program.Pid(), number), 0);
        EXPECT_EQ(program.WaitForExit(10s), 0) << "ended as closing the window ends it";
        std::vector<std::string> hidden;
        for (const auto& entry : fs::directory_iterator(folder / "out")) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".chengyi-")) hidden.push_back(name);
        }
        EXPECT_TRUE(hidden.empty()) << hidden.size() << " hidden files, " << hidden.front();
    }
}

// A signal ends the program as closing the window does whatever dialog is open over it: each
// dialog is rejected (a question is not taken as answered), its event loop returns, and the
// program ends.
TEST(Shutdown, ASignalEndsTheProgramWhateverDialogIsOpen) {
    struct Case {
        const char* dialog;
        const char* lastLine;  // what the child prints once its dialog has returned; "": nothing
    };
    const Case cases[] = {
        {"question", "answered -1\n"},
        {"files", ""},
        {"failed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        test_support::ChildProcess program(
            {CLOSE_DURING_BATCH, "http://127.0.0.1:1/api.php", "--dialog", c.dialog});
        ASSERT_EQ(program.ReadLine(), "open\n");
        ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
        if (*c.lastLine) {
            EXPECT_EQ(program.ReadLine(10s), c.lastLine);
        }
        EXPECT_EQ(program.WaitForExit(10s), 0) << "ended as closing the window ends it";
    }
}

}  // namespace
