// The batch command as a script runs it: arguments in, files, report and exit status out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "cli/commands.h"
#include "generation/batch.h"
#include "generation/shared_state.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/local_peer.h"
#include "tools/json_text.h"

namespace {

using namespace std::chrono_literals;
using cli_test::CliRun;
using cli_test::Fault;
using cli_test::ReadFile;
using cli_test::RunTool;
using cli_test::StandIn;
using cli_test::TempFolder;
using cli_test::WriteFile;
using standin::FaultKind;
using test_support::LocalPeer;
using test_support::Reply;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kLargeBatch = 1000;
#else
constexpr int kLargeBatch = 10000;
#endif

// The lines of a CSV report split into fields; enough for reports whose paths hold no comma,
// quote or line break.
std::vector<std::vector<std::string>> CsvRows(const std::string& csv) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) fields.push_back(cell);
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        rows.push_back(fields);
    }
    return rows;
}

// A port of 127.0.0.1 on which nothing listens.
int ClosedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(s);
    return bound ? ntohs(address.sin_port) : 0;
}

// Sends `request` to 127.0.0.1:`port` on a connection of its own and returns all it answers.
std::string Forward(const std::string& request, int port) {
    const int s = test_support::ConnectLoopback(port);
    if (s < 0) return {};
    // Asks the service to close after its answer, so that the answer ends where the bytes do.
    std::string closing = request;
    closing.insert(closing.find("\r\n") + 2, "Connection: close\r\n");
    for (std::size_t sent = 0; sent < closing.size();) {
        const ssize_t n = ::send(s, closing.data() + sent, closing.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[8192];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    ::close(s);
    return answer;
}

TEST(BatchCommand, TheReportHasARowForEveryInputWithTheReasonOfEachInjectedFailure) {
    standin::ServerOptions options;
    options.faults = {Fault(FaultKind::Http500, "-e500"), Fault(FaultKind::NotJson, "-notjson"),
                      Fault(FaultKind::NoStr, "-nostr")};
    StandIn service(options);
    ASSERT_TRUE(service.Running());
    // The stand-in answers every upload it gets; a connection refused for single files is
    // made by a peer in front of it that resets theirs and passes the others on.
    LocalPeer front([&](const test_support::Request& request, std::size_t) {
        if (request.body.find("-refused") != std::string::npos) return Reply().Reset();
        const int port = std::stoi(service.Url().substr(service.Url().rfind(':') + 1));
        return Reply().Send(Forward(request.bytes, port)).Close();
    });
    ASSERT_TRUE(front.Listening());

    TempFolder temp;
    fs::create_directories(temp.Path() / "in");
    fs::create_directories(temp.Path() / "out");
    const std::vector<std::string> kinds{"", "-refused", "-e500", "-notjson", "-nostr"};
    std::map<std::string, std::string> kindOf;
    for (int i = 0; i < 50; ++i) {
        const std::string kind = i % 10 < 4 ? kinds[i % 10 + 1] : "";
        char name[32];
        std::snprintf(name, sizeof name, "f%02d%s.txt", i, kind.c_str());
        WriteFile(temp.Path() / "in" / name, "Sentence one. Sentence two " + std::to_string(i));
        kindOf[temp / (std::string("in/") + name)] = kind;
    }
    WriteFile(temp / "out/f00-refused.txt", "earlier");

    const CliRun run =
        RunTool({"batch", temp / "in", "--out", temp / "out", "--retries", "1", "--report",
                 temp / "report.csv", "--service", front.Url("/api.php")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find("Done: 50 files, 30 written, 20 failed"), std::string::npos) << run.out;

    const auto rows = CsvRows(ReadFile(temp / "report.csv"));
    ASSERT_EQ(rows.size(), 51u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"path", "outcome", "reason", "message", "bytes_in",
                                                 "bytes_out", "seconds", "attempts", "output"}));
    struct Expected {
        std::string outcome, reason, attempts;
    };
    // Resets and 5xx are tried once more; a complete reply that cannot pass is not.
    const std::map<std::string, Expected> expected{
        {"", {"written", "", "1"}},
        {"-refused", {"failed", "broken", "2"}},
        {"-e500", {"failed", "http-status", "2"}},
        {"-notjson", {"failed", "not-json", "1"}},
        {"-nostr", {"failed", "no-rewrite", "1"}},
    };
    std::map<std::string, int> counts;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        ASSERT_EQ(row.size(), 9u) << i;
        SCOPED_TRACE(row[0]);
        ASSERT_TRUE(kindOf.count(row[0]));
        const std::string kind = kindOf[row[0]];
        ++counts[kind];
        const Expected& e = expected.at(kind);
        EXPECT_EQ(row[1], e.outcome);
        EXPECT_EQ(row[2], e.reason);
        EXPECT_EQ(row[7], e.attempts);
        EXPECT_NE(row[4], "0");  // bytes in
        const std::string output = temp / ("out/" + fs::path(row[0]).filename().string());
        if (e.outcome == "written") {
            EXPECT_EQ(row[8], output);
            EXPECT_EQ(row[5], std::to_string(fs::file_size(output)));
            EXPECT_TRUE(row[3].empty());
        } else {
            EXPECT_EQ(row[8], "");
            EXPECT_EQ(row[5], "0");
            EXPECT_FALSE(row[3].empty());
            // Only the file that had an earlier output keeps it.
            EXPECT_EQ(fs::exists(output), output.ends_with("/f00-refused.txt"));
        }
    }
    for (const auto& kind : kinds) EXPECT_EQ(counts[kind], kind.empty() ? 30 : 5) << kind;
    EXPECT_EQ(ReadFile(temp / "out/f00-refused.txt"), "earlier");
    EXPECT_TRUE(cli_test::HiddenNames(temp.Path() / "out").empty());
}

TEST(BatchCommand, ExitStatusesAndRefusals) {
    LocalPeer peer([](const test_support::Request&, std::size_t) {
        return Reply::Full(200, standin::JsonObjectOf({{"str", "rewritten"}, {"ck", "1"}}));
    });
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    fs::create_directories(temp.Path() / "in" / "sub");
    fs::create_directories(temp.Path() / "out");
    WriteFile(temp / "in/a.txt", "A");
    WriteFile(temp / "in/b.txt", "B");
    WriteFile(temp / "in/sub/a.txt", "other A");
    const std::string url = peer.Url("/api.php");
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/api.php";

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string message;  // in the standard error
    };
    const std::vector<Case> cases{
        {"unknown option",
         {"batch", temp / "in", "--out", temp / "out", "--fast"},
         2,
         "chengyi-cli: "},
        {"missing input",
         {"batch", temp / "in/none.txt", "--out", temp / "out"},
         2,
         "no such file or folder: " + temp / "in/none.txt"},
        {"missing output folder",
         {"batch", temp / "in", "--out", temp / "nowhere"},
         2,
         "the output folder does not exist: " + temp / "nowhere"},
        {"output folder holding inputs",
         {"batch", temp / "in", "--out", temp / "in/"},
         2,
         "refusing to write into " + temp / "in/" + ": it holds 2 of the inputs"},
        {"output folder named another way",
         {"batch", temp / "in/a.txt", "--out", temp / "in/sub/.."},
         2,
         "give --in-place to allow that"},
        {"two inputs of one name",
         {"batch", temp / "in", "-r", "--out", temp / "out"},
         2,
         "several inputs are named a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunTool(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // None of those sent anything or wrote anything.
    EXPECT_EQ(peer.RequestCount(), 0u);
    EXPECT_TRUE(fs::is_empty(temp.Path() / "out"));

    // No service to connect to: every file fails, is retried, and the report says why.
    const CliRun refused =
        RunTool({"batch", temp / "in/a.txt", temp / "in/b.txt", "--out", temp / "out", "--retries",
                 "1", "--service", closed, "--report", temp / "refused.json"});
    EXPECT_EQ(refused.status, 1) << refused.err;
    const std::string json = ReadFile(temp / "refused.json");
    EXPECT_EQ(json.find("\"outcome\":\"written\""), std::string::npos) << json;
    std::size_t rows = 0;
    for (std::size_t at = 0;
         (at = json.find("\"reason\":\"cannot-connect\"", at)) != std::string::npos; ++at) {
        ++rows;
    }
    EXPECT_EQ(rows, 2u) << json;
    EXPECT_NE(json.find("\"attempts\":2"), std::string::npos);

    // All written: 0, and with --in-place the outputs replace their inputs.
    const CliRun written = RunTool({"batch", temp / "in", "--out", temp / "out", "--service", url});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(ReadFile(temp / "out/a.txt"), "rewritten");
    EXPECT_EQ(ReadFile(temp / "out/b.txt"), "rewritten");
    EXPECT_NE(written.out.find("written " + temp / "in/a.txt" + " -> " + temp / "out/a.txt"),
              std::string::npos)
        << written.out;
    const CliRun inPlace =
        RunTool({"batch", temp / "in", "--out", temp / "in", "--in-place", "--service", url});
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(ReadFile(temp / "in/a.txt"), "rewritten");
    EXPECT_EQ(ReadFile(temp / "in/sub/a.txt"), "other A");

    // --skip-existing leaves out what is there and still counts as success.
    WriteFile(temp / "out/a.txt", "mine");
    fs::remove(temp / "out/b.txt");
    const std::size_t before = peer.RequestCount();
    const CliRun skipping = RunTool({"batch", temp / "in/a.txt", temp / "in/b.txt", "--out",
                                     temp / "out", "--skip-existing", "--service", url});
    EXPECT_EQ(skipping.status, 0) << skipping.err;
    EXPECT_EQ(peer.RequestCount(), before + 1);
    EXPECT_EQ(ReadFile(temp / "out/a.txt"), "mine");
    EXPECT_EQ(ReadFile(temp / "out/b.txt"), "rewritten");
    EXPECT_NE(skipping.out.find("skipped " + temp / "in/a.txt"), std::string::npos);
    EXPECT_NE(skipping.out.find("1 skipped"), std::string::npos);
}

// Dialogs for the window's batch path that nobody answers.
class NoDialogs : public BatchDialogs {
public:
    NativePath ChooseFolder(const Text&) override { return {}; }
    std::vector<NativePath> ChooseFiles(const Text&, const NativePath&) override { return {}; }
    void ShowMessage(const Text&, const Text&) override {}
    bool Ask(const Text&, const Text&) override { return true; }
    int Choose(const Text&, const Text&, const std::vector<Text>&, int) override { return 1; }
};

TEST(BatchCommand, SendsTheWindowsUploadBytes) {
    LocalPeer peer([](const test_support::Request&, std::size_t) {
        return Reply::Full(200, standin::JsonObjectOf({{"str", "x"}}));
    });
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    fs::create_directories(temp.Path() / "window");
    fs::create_directories(temp.Path() / "tool");
    // A GBK name and content with a zero byte, CR LF and bytes that are no text at all.
    const std::string input = temp / "\xE6\x96\x87\xE7\xAB\xA0 \"1\".txt";
    WriteFile(input, std::string("\xCE\xC4\r\n\0\xFF\xFE end", 10));

    InitGlobals();
    SetImportedFiles({input});
    SetSaveDirectory(temp / "window");
    NoDialogs dialogs;
    UploadPool pool(WindowPoolPolicy(peer.Url("/api.php")));
    OnBatchClicked(dialogs, pool);
    ASSERT_TRUE(pool.Wait(10s));
    ASSERT_EQ(peer.RequestCount(), 1u);

    const CliRun run =
        RunTool({"batch", input, "--out", temp / "tool", "--service", peer.Url("/api.php")});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].bytes, requests[0].bytes);
    EXPECT_EQ(ReadFile(temp / "tool/\xE6\x96\x87\xE7\xAB\xA0 \"1\".txt"),
              ReadFile(temp / "window/\xE6\x96\x87\xE7\xAB\xA0 \"1\".txt"));
}

TEST(BatchCommand, ALargeBatchWritesEveryFile) {
    StandIn service;
    ASSERT_TRUE(service.Running());
    TempFolder temp;
    fs::create_directories(temp.Path() / "in");
    fs::create_directories(temp.Path() / "out");
    for (int i = 0; i < kLargeBatch; ++i) {
        WriteFile(temp.Path() / "in" / ("article" + std::to_string(i) + ".txt"),
                  "Line one of " + std::to_string(i) + ". Line two.\n");
    }
    const CliRun run = RunTool({"batch", temp / "in", "--out", temp / "out", "--report",
                                temp / "report.csv", "--service", service.Url()});
    EXPECT_EQ(run.status, 0) << run.err
                             << run.out.substr(run.out.size() -
                                               std::min<std::size_t>(run.out.size(), 2000));
    std::size_t outputs = 0;
    for (const auto& entry : fs::directory_iterator(temp.Path() / "out")) {
        outputs += entry.is_regular_file() && fs::file_size(entry.path()) > 0;
    }
    EXPECT_EQ(outputs, static_cast<std::size_t>(kLargeBatch));
    const auto rows = CsvRows(ReadFile(temp / "report.csv"));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kLargeBatch) + 1);
    for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(rows[i][1], "written") << rows[i][0];
}

}  // namespace
