// The batch command as a script runs it: arguments in, files, report and exit status out.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <sstream>

#include "cli/commands.h"
#include "generation/batch.h"
#include "generation/output_file.h"
#include "generation/shared_state.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/local_peer.h"
#include "text/codepage.h"
#include "text/text_kind.h"
#include "tools/json_text.h"

namespace {

using namespace std::chrono_literals;
using cli_test::CliRun;
using cli_test::Fault;
using cli_test::Lines;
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
// Without address or thread sanitizer the large-batch test writes ten thousand files; sanitized
// builds, which run much slower, use a tenth of that.
constexpr int kLargeBatch = 10000;
#endif

// The lines of a CSV report split into fields; enough for reports whose paths hold no comma,
// quote or line break.
std::vector<std::vector<std::string>> CsvRows(std::string csv) {
    // Drops the three-byte prefix the report starts with, so that the first header field compares
    // equal to "path"; the test that needs the prefix checks it before calling this.
    if (csv.starts_with("\xEF\xBB\xBF")) csv.erase(0, 3);
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        // getline splits only on LF, so a CR LF line end leaves a CR behind that would otherwise
        // stick to the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) fields.push_back(cell);
        // getline with a comma delimiter yields no field after a trailing comma, so "a,b," would
        // give two fields; this adds the empty third one so every row keeps its column count. An
        // empty line yields an empty row.
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        // Blank lines still become rows, so row counts include them; the reports checked here end
        // each line with CR LF and have no blank lines.
        rows.push_back(fields);
    }
    return rows;
}

// Sends `request` to 127.0.0.1:`port` on a connection of its own and returns all it answers.
std::string Forward(const std::string& request, int port) {
    // A failed connection gives an empty answer rather than an error, which the caller passes on
    // as it is.
    const int s = test_support::ConnectLoopback(port);
    if (s < 0) return {};
    // Asks the service to close after its answer, so that the answer ends where the bytes do.
    std::string closing = request;
    // The header goes right after the request line, that is after the first CR LF, where any
    // header may stand.
    closing.insert(closing.find("\r\n") + 2, "Connection: close\r\n");
    // send may take only part of the buffer, so this loops until all bytes are out; MSG_NOSIGNAL
    // turns a write to a closed socket into an error return instead of a SIGPIPE that would end
    // the test process.
    for (std::size_t sent = 0; sent < closing.size();) {
        const ssize_t n = ::send(s, closing.data() + sent, closing.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[8192];
    // Reads until the service closes its side (recv returns 0) or fails, which the added
    // Connection: close header makes the end of the answer.
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    ::close(s);
    return answer;
}

// `text` as a shell pattern that matches it literally.
std::string Quote(const std::string& text) {
    std::string quoted;
    for (char c : text) {
        // With flags 0, fnmatch treats a backslash as an escape, so the three pattern characters
        // and the backslash itself get one; for example "/tmp/a[1]" becomes "/tmp/a\[1]" and
        // matches only that text.
        if (c == '*' || c == '?' || c == '[' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// Every line of `text` matches the shell pattern (fnmatch: * for any text, \[ for a bracket)
// of the same place, and there are as many.
void ExpectLines(const std::string& text, const std::vector<std::string>& patterns) {
    const std::vector<std::string> lines = Lines(text);
    // A count mismatch is reported, but the common prefix is still compared line by line so that
    // the first line that differs shows up too.
    EXPECT_EQ(lines.size(), patterns.size()) << text;
    for (std::size_t i = 0; i < std::min(lines.size(), patterns.size()); ++i) {
        EXPECT_EQ(::fnmatch(patterns[i].c_str(), lines[i].c_str(), 0), 0)
            << "line " << i << ": " << lines[i] << "\n  pattern: " << patterns[i];
    }
}

// A peer that rewrites everything as "rewritten".
LocalPeer Rewriting() {
    // Ignores both the request and the second argument, answering every upload with status 200 and
    // a JSON object whose str field is "rewritten".
    return LocalPeer([](const test_support::Request&, std::size_t) {
        return Reply::Full(200, standin::JsonObjectOf({{"str", "rewritten"}, {"ck", "1"}}));
    });
}

// Fifty inputs in five kinds go through a front peer to a fault-injecting service, and every
// report row is checked against the outcome, reason and attempt count expected for its kind.
TEST(BatchCommand, TheReportHasARowForEveryInputWithTheReasonOfEachInjectedFailure) {
    standin::ServerOptions options;
    // Each fault is paired with a marker that the matching file names carry; the front peer below
    // finds such markers in the request body, so the test relies on the upload carrying the file
    // name.
    options.faults = {Fault(FaultKind::Http500, "-e500"), Fault(FaultKind::NotJson, "-notjson"),
                      Fault(FaultKind::NoStr, "-nostr")};
    StandIn service(options);
    ASSERT_TRUE(service.Running());
    // The stand-in answers every upload it gets; a connection refused for single files is
    // made by a peer in front of it that resets theirs and passes the others on.
    LocalPeer front([&](const test_support::Request& request, std::size_t) {
        if (request.body.find("-refused") != std::string::npos) return Reply().Reset();
        const int port = std::stoi(service.Url().substr(service.Url().rfind(':') + 1));
        // The raw request bytes are relayed unchanged and the client connection is closed after
        // the answer.
        return Reply().Send(Forward(request.bytes, port)).Close();
    });
    ASSERT_TRUE(front.Listening());

    TempFolder temp;
    fs::create_directories(temp.Path() / "in");
    fs::create_directories(temp.Path() / "out");
    // Index 0 is the plain kind; indices 1 to 4 name the failures.
    const std::vector<std::string> kinds{"", "-refused", "-e500", "-notjson", "-nostr"};
    std::map<std::string, std::string> kindOf;
    for (int i = 0; i < 50; ++i) {
        // Files whose i % 10 is 0 to 3 take kinds 1 to 4, the rest are plain; for example i = 13
        // gives 3, so kind "-nostr" and name "f13-nostr.txt". Over fifty files that makes five of
        // each failure kind and thirty plain ones.
        const std::string kind = i % 10 < 4 ? kinds[i % 10 + 1] : "";
        char name[32];
        std::snprintf(name, sizeof name, "f%02d%s.txt", i, kind.c_str());
        WriteFile(temp.Path() / "in" / name, "Sentence one. Sentence two " + std::to_string(i));
        // Keyed by the path written the way the report writes its path column, so rows can be
        // looked up directly.
        kindOf[temp / (std::string("in/") + name)] = kind;
    }
    // f00-refused.txt (i = 0, kind "-refused") gets an earlier output; its upload fails, so the
    // file must survive even with --redo.
    WriteFile(temp / "out/f00-refused.txt", "earlier");

    // --redo: the earlier output is made again (and here fails, which keeps it).
    const CliRun run =
        RunTool({"batch", temp / "in", "--out", temp / "out", "--retries", "1", "--retry-uncertain",
                 "--redo", "--report", temp / "report.csv", "--service", front.Url("/api.php")});
    // Status 1 marks a run that finished but had failures, unlike status 2 for runs refused before
    // sending.
    EXPECT_EQ(run.status, 1) << run.err;
    // Standard output carries only what was asked for; the people's lines go to standard error,
    // the summary counting the retries.
    EXPECT_EQ(run.out, "");
    // The ten retries are the five resets plus the five 5xx replies, each tried once more under
    // --retries 1 and --retry-uncertain.
    EXPECT_NE(run.err.find("Done: 50 files, 30 written, 20 failed, 10 retries"), std::string::npos)
        << run.err;

    const std::string csv = ReadFile(temp / "report.csv");
    EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF"));  // for spreadsheets that guess otherwise
    const auto rows = CsvRows(csv);
    // Fifty data rows plus the header row.
    ASSERT_EQ(rows.size(), 51u);
    // Column indices used below: 0 path, 1 outcome, 2 reason, 3 message, 4 bytes_in, 5 bytes_out,
    // 6 seconds, 7 attempts, 8 output, 9 destination.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"path", "outcome", "reason", "message", "bytes_in",
                                                 "bytes_out", "seconds", "attempts", "output",
                                                 "destination"}));
    struct Expected {
        std::string outcome, reason, attempts;
    };
    // With --retry-uncertain, resets and 5xx are tried once more; a complete reply that cannot
    // pass is not.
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
        ASSERT_EQ(row.size(), 10u) << i;
        SCOPED_TRACE(row[0]);
        // Every row must name one of the inputs; with the counts checked afterwards this proves
        // each input appears exactly once.
        ASSERT_TRUE(kindOf.count(row[0]));
        const std::string kind = kindOf[row[0]];
        ++counts[kind];
        const Expected& e = expected.at(kind);
        EXPECT_EQ(row[1], e.outcome);
        EXPECT_EQ(row[2], e.reason);
        EXPECT_EQ(row[7], e.attempts);
        EXPECT_NE(row[4], "0");  // bytes in
        // Without --keep-tree the destination is the --out folder plus the bare file name.
        const std::string output = temp / ("out/" + fs::path(row[0]).filename().string());
        EXPECT_EQ(row[9], output);
        if (e.outcome == "written") {
            // A written row names its output, gives the size the file really has on disk, and
            // carries no message.
            EXPECT_EQ(row[8], output);
            EXPECT_EQ(row[5], std::to_string(fs::file_size(output)));
            EXPECT_TRUE(row[3].empty());
        } else {
            // A failed row names no output, counts no bytes out, and always explains itself in the
            // message.
            EXPECT_EQ(row[8], "");
            EXPECT_EQ(row[5], "0");
            EXPECT_FALSE(row[3].empty());
            // Only the file that had an earlier output keeps it.
            EXPECT_EQ(fs::exists(output), output.ends_with("/f00-refused.txt"));
        }
    }
    // Thirty plain and five of each failure kind, so no input is missing or counted twice.
    for (const auto& kind : kinds) EXPECT_EQ(counts[kind], kind.empty() ? 30 : 5) << kind;
    EXPECT_EQ(ReadFile(temp / "out/f00-refused.txt"), "earlier");
    // No hidden files are left in the output folder, whether the upload succeeded or failed.
    EXPECT_TRUE(cli_test::HiddenNames(temp.Path() / "out").empty());
}

// Each case must exit with 2, print nothing to standard output, show exactly the expected stderr
// lines, and send, write or empty nothing.
TEST(BatchCommand, ChecksBeforeSendingRefuseWithStatusTwoAndSendNothing) {
    LocalPeer peer = Rewriting();
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    fs::create_directories(temp.Path() / "in" / "sub");
    fs::create_directories(temp.Path() / "out");
    fs::create_directories(temp.Path() / "only-folders" / "sub");
    fs::create_directories(temp.Path() / "locked");
    // in/a.txt and in/sub/a.txt share a name, so with -r and no --keep-tree their outputs would
    // meet.
    WriteFile(temp / "in/a.txt", "A");
    WriteFile(temp / "in/b.txt", "B");
    WriteFile(temp / "in/sub/a.txt", "other A");
    // only-folders holds a subfolder and no file of its own, so without -r there is nothing to
    // upload.
    WriteFile(temp / "only-folders/sub/x.txt", "x");
    WriteFile(temp / "unreadable.txt", "x");
    // No permission bits at all, so reading fails for anyone but the superuser.
    fs::permissions(temp.Path() / "unreadable.txt", fs::perms::none);
    // Readable and enterable but not writable, so no output can be created in it.
    fs::permissions(temp.Path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    WriteFile(temp / "kept.csv", "an earlier report");
    // One link per report format, told apart by extension, all pointing at kept.csv, whose content
    // must stay untouched.
    for (const char* link : {"link.csv", "link.jsonl", "link.json"}) {
        fs::create_symlink(temp / "kept.csv", temp.Path() / link);
    }
    // A minimal report naming a failed input that was never created, so retrying it finds the
    // input missing.
    WriteFile(temp / "gone.csv", "path,outcome,destination\r\n" + temp / "in/gone.txt" +
                                     ",failed," + temp / "out/gone.txt" + "\r\n");
    const std::string url = peer.Url("/api.php");
    // Permissions bind everyone but the superuser.
    const bool root = ::geteuid() == 0;

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> err;  // patterns of the lines of standard error
        bool needsPermissions = false;
    };
    // The usage lines are matched loosely, as any line mentioning the tool's name.
    const std::string usage = "*chengyi-cli*";
    const std::vector<Case> cases{
        {"unknown option",
         {"batch", temp / "in", "--out", temp / "out", "--fast"},
         {"chengyi-cli: unknown option --fast", usage, usage, usage, usage}},
        {"no http service",
         {"batch", temp / "in", "--out", temp / "out", "--service", "notaurl"},
         {"chengyi-cli: --service needs an http:// or https:// URL, got notaurl", usage, usage,
          usage, usage}},
        {"missing input",
         {"batch", temp / "in/none.txt", "--out", temp / "out"},
         {"chengyi-cli: no such file or folder: " + Quote(temp / "in/none.txt")}},
        {"missing output folder",
         {"batch", temp / "in", "--out", temp / "nowhere"},
         {"chengyi-cli: --out names a folder that does not exist: " + Quote(temp / "nowhere")}},
        {"output folder that is a file",
         {"batch", temp / "in", "--out", temp / "in/a.txt"},
         {"chengyi-cli: --out is not a folder: " + Quote(temp / "in/a.txt")}},
        {"output folder holding inputs",
         {"batch", temp / "in", "--out", temp / "in/"},
         {"chengyi-cli: skipped 1 subfolder(s) (use --recursive)",
          "chengyi-cli: refusing to write into " + Quote(temp / "in/") +
              ": it holds 2 of the inputs *give --in-place to allow that"}},
        {"output folder named another way",
         {"batch", temp / "in/a.txt", "--out", temp / "in/sub/.."},
         {"chengyi-cli: refusing to write into *give --in-place to allow that"}},
        {"two inputs that meet in one output",
         {"batch", temp / "in", "-r", "--out", temp / "out"},
         {"chengyi-cli: several inputs would be written to " + Quote(temp / "out/a.txt") +
          ": their outputs would overwrite each other *"}},
        {"a folder of folders alone",
         {"batch", temp / "only-folders", "--out", temp / "out"},
         {"chengyi-cli: skipped 1 subfolder(s) (use --recursive)",
          "chengyi-cli: no files to upload: the folders named hold none"}},
        {"a report that cannot be written",
         {"batch", temp / "in/a.txt", "--out", temp / "out", "--report", temp / "no/r.csv"},
         {"chengyi-cli: cannot write the --report file " + Quote(temp / "no/r.csv") +
          ": it does not exist"}},
        {"a report that is a symbolic link",
         {"batch", temp / "in/a.txt", "--out", temp / "out", "--report", temp / "link.csv"},
         {"chengyi-cli: --report names a symbolic link, which is not followed: " +
          Quote(temp / "link.csv")}},
        {"a JSON Lines report that is a symbolic link",
         {"batch", temp / "in/a.txt", "--out", temp / "out", "--report", temp / "link.jsonl"},
         {"chengyi-cli: --report names a symbolic link, which is not followed: " +
          Quote(temp / "link.jsonl")}},
        {"a JSON report that is a symbolic link",
         {"batch", temp / "in/a.txt", "--out", temp / "out", "--report", temp / "link.json"},
         {"chengyi-cli: --report names a symbolic link, which is not followed: " +
          Quote(temp / "link.json")}},
        {"a report to retry that is not there",
         {"batch", "--retry-failed", temp / "none.csv", "--report", temp / "kept.csv"},
         {"chengyi-cli: --retry-failed: cannot read the report " + Quote(temp / "none.csv") +
          ": it does not exist"}},
        {"a report to retry that is no report",
         {"batch", "--retry-failed", temp / "kept.csv", "--out", temp / "out"},
         {"chengyi-cli: --retry-failed: " + Quote(temp / "kept.csv") +
          " is no report of chengyi-cli *"}},
        {"a report whose failed file has gone",
         {"batch", "--retry-failed", temp / "gone.csv", "--report", temp / "kept.csv"},
         {"chengyi-cli: no such file or folder: " + Quote(temp / "in/gone.txt")}},
        {"an output folder that takes no files",
         {"batch", temp / "in/a.txt", "--out", temp / "locked"},
         {"chengyi-cli: cannot write into the --out folder " + Quote(temp / "locked") +
          ": permission denied"},
         true},
        {"an input that cannot be read",
         {"batch", temp / "unreadable.txt", "--out", temp / "out", "--report", temp / "kept.csv"},
         {"chengyi-cli: cannot read " + Quote(temp / "unreadable.txt") + ": permission denied"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The superuser is not bound by file permissions, so the two cases that depend on them
        // would not be refused.
        if (c.needsPermissions && root) continue;
        std::vector<std::string> arguments = c.arguments;
        // Every case is pointed at the counting peer unless it names its own service, so any
        // upload would show in RequestCount.
        if (std::find(arguments.begin(), arguments.end(), "--service") == arguments.end()) {
            arguments.insert(arguments.end(), {"--service", url});
        }
        const CliRun run = RunTool(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        ExpectLines(run.err, c.err);
    }
    // None of those sent anything, wrote anything, or emptied the report named.
    EXPECT_EQ(peer.RequestCount(), 0u);
    // The output folder stays empty, so none of the refused runs created a file there.
    EXPECT_TRUE(fs::is_empty(temp.Path() / "out"));
    // kept.csv was named as --report by several cases and is still intact, so a refused run does
    // not truncate its report.
    EXPECT_EQ(ReadFile(temp / "kept.csv"), "an earlier report");
    // The link itself was not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(temp.Path() / "link.json"));

    // The same in Chinese.
    const CliRun chinese = RunTool({"batch", temp / "in/a.txt", "--out", temp / "out", "--report",
                                    temp / "link.csv", "--service", url},
                                   nullptr, {Language::Chinese});
    EXPECT_EQ(chinese.status, 2);
    // Only the message text is translated; the tool-name prefix and the quoted path stay as they
    // are.
    ExpectLines(chinese.err, {"chengyi-cli: --report 指定的是符号链接，不会经由它写入：" +
                              Quote(temp / "link.csv")});
}

// Each case checks which lines go to standard error, what standard output begins with, and which
// output files appear; the later runs cover refused connections, --in-place and --skip-existing.
TEST(BatchCommand, ResultsGoToStandardOutputAndWhatPeopleReadToStandardError) {
    LocalPeer peer = Rewriting();
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    fs::create_directories(temp.Path() / "in" / "sub" / "deeper");
    WriteFile(temp / "in/a.txt", "A");
    WriteFile(temp / "in/b.txt", "B");
    WriteFile(temp / "in/sub/c.txt", "C");
    WriteFile(temp / "in/sub/deeper/a.txt", "deep A");
    const std::string url = peer.Url("/api.php");
    // The input folder quoted as a literal pattern, for use inside the stderr patterns.
    const std::string in = Quote(temp / "in");
    // Matches any decimal number of seconds, such as "0.012".
    const std::string seconds = "*.*";

    struct Case {
        const char* name;
        std::string out;  // the output folder, made before the run
        std::vector<std::string> arguments;
        Language language;
        std::vector<std::string> err;      // patterns of the lines of standard error
        std::string stdoutStart;           // what standard output begins with
        std::vector<std::string> outputs;  // files in the output folder afterwards
    };
    // The peer always answers "rewritten", nine bytes, hence "9 B" in the written lines. Without
    // -r the subfolder is skipped, so only a.txt and b.txt go. In the quiet case the report is
    // written to standard output, with a pending row for each file before any is sent.
    const std::vector<Case> cases{
        {"a folder without --recursive",
         "plain",
         {"batch", temp / "in"},
         Language::English,
         {"chengyi-cli: skipped 1 subfolder(s) (use --recursive)",
          "chengyi-cli: sending 2 file(s) to " + Quote(url),
          "written " + in + "/a.txt -> */plain/a.txt (9 B, " + seconds + " s)",
          "written " + in + "/b.txt -> */plain/b.txt (9 B, " + seconds + " s)",
          "Done: 2 files, 2 written, 0 failed in " + seconds + " s*"},
         "",
         {"a.txt", "b.txt"}},
        {"in Chinese",
         "chinese",
         {"batch", temp / "in"},
         Language::Chinese,
         {"chengyi-cli: 跳过 1 个子目录（使用 --recursive）",
          "chengyi-cli: 将发送 2 个文件到 " + Quote(url), "成功 " + in + "/a.txt -> *",
          "成功 " + in + "/b.txt -> *", "完成：共 2 个文件，成功 2，失败 0，用时 *"},
         "",
         {"a.txt", "b.txt"}},
        {"quiet, with the report on standard output",
         "quiet",
         {"batch", temp / "in", "-q", "--report", "-"},
         Language::English,
         {"Done: 2 files, 2 written, 0 failed in *"},
         // Each file's pending row before any is sent, then each file's own.
         "path,outcome,reason,message,bytes_in,bytes_out,seconds,attempts,output,destination\r\n" +
             temp / "in/a.txt" + ",pending,,,0,0,0.000,0,," + temp / "quiet/a.txt\r\n" +
             temp / "in/b.txt" + ",pending,,,0,0,0.000,0,," + temp / "quiet/b.txt\r\n" +
             temp / "in/a.txt" + ",written,",
         {"a.txt", "b.txt"}},
        {"--keep-tree keeps the folders below the one named",
         "tree",
         {"batch", temp / "in", "-r", "--keep-tree", "-q"},
         Language::English,
         {"Done: 4 files, 4 written, 0 failed in *"},
         "",
         {"a.txt", "b.txt", "sub/c.txt", "sub/deeper/a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes into a fresh folder of its own, so outputs from an earlier case are not
        // found and skipped.
        fs::create_directories(temp.Path() / c.out);
        std::vector<std::string> arguments = c.arguments;
        // --jobs 1 makes a.txt finish before b.txt, the order the stderr patterns expect.
        arguments.insert(arguments.end(), {"--out", temp / c.out, "--jobs", "1", "--service", url});
        const CliRun run = RunTool(arguments, nullptr, {c.language});
        EXPECT_EQ(run.status, 0) << run.err;
        ExpectLines(run.err, c.err);
        EXPECT_TRUE(run.out.starts_with(c.stdoutStart)) << run.out;
        // With nothing expected at the start, standard output must be entirely empty, not merely
        // start with nothing.
        if (c.stdoutStart.empty()) {
            EXPECT_EQ(run.out, "");
        }
        std::vector<std::string> outputs;
        // The walk is recursive so that the --keep-tree case shows its subfolders as relative
        // paths like "sub/c.txt".
        for (const auto& entry : fs::recursive_directory_iterator(temp.Path() / c.out)) {
            if (entry.is_regular_file()) {
                outputs.push_back(fs::relative(entry.path(), temp.Path() / c.out).string());
                EXPECT_EQ(ReadFile(entry.path()), "rewritten");
            }
        }
        // Directory iteration order is unspecified, so outputs are sorted before comparing.
        std::sort(outputs.begin(), outputs.end());
        EXPECT_EQ(outputs, c.outputs);
    }

    // No service to connect to: every file fails, is retried by default, and the report says
    // why.
    fs::create_directories(temp.Path() / "refused");
    const std::string closed = test_support::UnreachableUrl("/api.php");
    const CliRun refused =
        RunTool({"batch", temp / "in/a.txt", temp / "in/b.txt", "--out", temp / "refused",
                 "--retries", "1", "--service", closed, "--report", temp / "refused.json"});
    EXPECT_EQ(refused.status, 1) << refused.err;
    const std::string json = ReadFile(temp / "refused.json");
    EXPECT_EQ(json.find("\"outcome\":\"written\""), std::string::npos) << json;
    std::size_t rows = 0;
    // at is advanced past each match so the same occurrence is not found again; each match is one
    // report row.
    for (std::size_t at = 0;
         (at = json.find("\"reason\":\"cannot-connect\"", at)) != std::string::npos; ++at) {
        ++rows;
    }
    // Both files, a.txt and b.txt, failed for the same reason.
    EXPECT_EQ(rows, 2u) << json;
    // Two attempts: the first plus one retry from --retries 1, with no --retry-uncertain needed
    // for a refused connection.
    EXPECT_NE(json.find("\"attempts\":2"), std::string::npos);

    // --in-place replaces the inputs; --skip-existing leaves out what is there and still
    // counts as success.
    const CliRun inPlace =
        RunTool({"batch", temp / "in", "--out", temp / "in", "--in-place", "--service", url});
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(ReadFile(temp / "in/a.txt"), "rewritten");
    EXPECT_EQ(ReadFile(temp / "in/sub/c.txt"), "C");
    // plain/a.txt is left from the first case and gets new content, while plain/b.txt is removed,
    // so only b.txt needs sending.
    WriteFile(temp / "plain/a.txt", "mine");
    fs::remove(temp / "plain/b.txt");
    const std::size_t before = peer.RequestCount();
    const CliRun skipping = RunTool({"batch", temp / "in/a.txt", temp / "in/b.txt", "--out",
                                     temp / "plain", "--skip-existing", "--service", url});
    EXPECT_EQ(skipping.status, 0) << skipping.err;
    // Exactly one upload, the one for b.txt, so the existing a.txt was left out.
    EXPECT_EQ(peer.RequestCount(), before + 1);
    EXPECT_EQ(ReadFile(temp / "plain/a.txt"), "mine");
    EXPECT_EQ(ReadFile(temp / "plain/b.txt"), "rewritten");
    EXPECT_NE(skipping.err.find("skipped " + temp / "in/a.txt"), std::string::npos);
    // The skip is reported and counted in the summary, yet the run still exits with 0.
    EXPECT_NE(skipping.err.find("1 skipped"), std::string::npos);
}

// A first run in each report format fails the files whose content holds "bad"; the retry, naming
// only that report, must resend exactly those and write them where the report said.
TEST(BatchCommand, RetryFailedRunsExactlyTheFailedAndNotStartedFilesOfAReport) {
    // Atomic because the peer's handler reads it on the peer's own thread while the test thread
    // switches it.
    std::atomic<bool> refusing{true};
    LocalPeer peer([&](const test_support::Request& request, std::size_t) {
        // Each file's content is its own name, so only the bad files' uploads contain "bad" and
        // get a 404.
        if (refusing && request.body.find("bad") != std::string::npos) {
            return Reply::Full(404, "{\"error\":\"no such service\"}");
        }
        return Reply::Full(200, standin::JsonObjectOf({{"str", "rewritten"}}));
    });
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    fs::create_directories(temp.Path() / "in" / "sub");
    fs::create_directories(temp.Path() / "out");
    for (const char* name : {"good1.txt", "bad1.txt", "sub/good2.txt", "sub/bad2.txt"}) {
        WriteFile(temp.Path() / "in" / name, name);
    }
    // A name that is not UTF-8 (GBK's 文章) comes back from every report as the same bytes.
    const std::string gbkName = "bad\xCE\xC4\xD5\xC2.txt";
    WriteFile(temp.Path() / "in" / "sub" / gbkName, "bad");
    const std::string url = peer.Url("/api.php");
    for (const char* report : {"first.csv", "first.jsonl", "first.json"}) {
        SCOPED_TRACE(report);
        refusing = true;
        // The output folder is emptied for each report format, so every first run starts from the
        // same state.
        fs::remove_all(temp.Path() / "out");
        fs::create_directories(temp.Path() / "out");
        const CliRun first = RunTool({"batch", temp / "in", "-r", "--keep-tree", "--out",
                                      temp / "out", "--report", temp / report, "--service", url});
        EXPECT_EQ(first.status, 1) << first.err;
        // With --keep-tree a failed file in sub has no output at its place in the tree.
        EXPECT_FALSE(fs::exists(temp / "out/sub/bad2.txt"));

        // The service has recovered: only the two failed files go again, where the report
        // says, and the new report lists them alone.
        refusing = false;
        const std::size_t before = peer.RequestCount();
        const CliRun retry = RunTool({"batch", "--retry-failed", temp / report, "--report",
                                      temp / "retry.csv", "--service", url});
        EXPECT_EQ(retry.status, 0) << retry.err;
        // Three uploads: bad1.txt, sub/bad2.txt and the GBK-named file in sub.
        EXPECT_EQ(peer.RequestCount(), before + 3);
        EXPECT_EQ(ReadFile(temp / "out/bad1.txt"), "rewritten");
        EXPECT_EQ(ReadFile(temp / "out/sub/bad2.txt"), "rewritten");
        EXPECT_EQ(ReadFile(temp.Path() / "out" / "sub" / gbkName), "rewritten");
        const auto rows = CsvRows(ReadFile(temp / "retry.csv"));
        // The header plus the three retried files, and none of the good ones.
        ASSERT_EQ(rows.size(), 4u);
        for (std::size_t i = 1; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][1], "written");
            EXPECT_NE(rows[i][0].find("bad"), std::string::npos);
        }
    }
    // A report without failures leaves nothing to do.
    const std::size_t before = peer.RequestCount();
    // retry.csv lists only written files, so nothing is sent and the run still succeeds.
    const CliRun nothing = RunTool({"batch", "--retry-failed", temp / "retry.csv"});
    EXPECT_EQ(nothing.status, 0);
    ExpectLines(nothing.err, {"chengyi-cli: nothing to retry: " + Quote(temp / "retry.csv") +
                              " lists no failed or not-started files"});
    EXPECT_EQ(peer.RequestCount(), before);

    // With --out, the files go there instead.
    fs::create_directories(temp.Path() / "elsewhere");
    refusing = true;
    // --redo is needed because the outputs are already in out; otherwise the good files would be
    // skipped.
    EXPECT_EQ(RunTool({"batch", temp / "in", "-r", "--keep-tree", "--out", temp / "out", "--redo",
                       "--report", temp / "again.csv", "--service", url})
                  .status,
              1);
    refusing = false;
    EXPECT_EQ(RunTool({"batch", "--retry-failed", temp / "again.csv", "--out", temp / "elsewhere",
                       "--service", url})
                  .status,
              0);
    // Without --keep-tree, the --out given to the retry flattens the tree, so bad2.txt lands
    // directly in elsewhere.
    EXPECT_TRUE(fs::exists(temp / "elsewhere/bad1.txt"));
    EXPECT_TRUE(fs::exists(temp / "elsewhere/bad2.txt"));
}

// The output folder lies inside the input tree, and with -r its contents must never be uploaded,
// whether --out is spelled plainly or through .. with a trailing slash.
TEST(BatchCommand, AnOutputFolderInsideTheInputsIsNeverSentAgain) {
    LocalPeer peer = Rewriting();
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    fs::create_directories(temp.Path() / "in" / "sub");
    fs::create_directories(temp.Path() / "in" / "out");
    WriteFile(temp / "in/a.txt", "A");
    WriteFile(temp / "in/sub/b.txt", "B");
    // Each run sends the two inputs alone, however often it runs (--redo: their outputs are
    // there) and however --out is named.
    for (const std::string& out : {temp / "in/out", temp / "in/sub/../out/"}) {
        SCOPED_TRACE(out);
        const std::size_t before = peer.RequestCount();
        const CliRun run = RunTool({"batch", temp / "in", "-r", "--keep-tree", "--out", out,
                                    "--redo", "--service", peer.Url("/api.php")});
        EXPECT_EQ(run.status, 0) << run.err;
        // Two uploads, a.txt and sub/b.txt, even on the second pass, when in/out already holds
        // outputs.
        EXPECT_EQ(peer.RequestCount(), before + 2);
        // The message names the folder's plain path even when --out was spelled through "..".
        EXPECT_NE(run.err.find("chengyi-cli: skipped " + temp / "in/out" +
                               ": it is the --out folder, whose files are outputs"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(ReadFile(temp / "in/out/a.txt"), "rewritten");
        EXPECT_EQ(ReadFile(temp / "in/out/sub/b.txt"), "rewritten");
        // No nested out/out appears, so the outputs of the first pass were not treated as inputs.
        EXPECT_FALSE(fs::exists(temp / "in/out/out"));
    }
}

TEST(BatchCommand, OutputsKeepTheirInputsEncodingAndNamesAreShownSafely) {
    StandIn service;
    ASSERT_TRUE(service.Running());
    TempFolder temp;
    fs::create_directories(temp.Path() / "in");
    const std::string utf8 =
        "\xE4\xB8\x80\xE7\xAF\x87\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82";  // 一篇文章。
    WriteFile(temp / "in/utf8.txt", utf8);
    WriteFile(temp / "in/gbk.txt", Utf8ToGbk(utf8));
    // A file name holding terminal control characters, which the tool must not print raw.
    const std::string hostile = "\x1b]0;owned\x07.txt";
    WriteFile(temp.Path() / "in" / hostile, "text");
    const CliRun run = RunTool(
        {"batch", temp / "in", "--out", temp / "in", "--in-place", "--service", service.Url()});
    EXPECT_EQ(run.status, 0) << run.err;
    // In place, a UTF-8 original stays UTF-8 and a GBK one GBK.
    const std::string fromUtf8 = ReadFile(temp / "in/utf8.txt");
    const std::string fromGbk = ReadFile(temp / "in/gbk.txt");
    // The service really changed the text, so the encoding checks below are about new content.
    EXPECT_NE(fromUtf8, utf8);
    EXPECT_TRUE(IsUtf8(fromUtf8));
    EXPECT_FALSE(IsUtf8(fromGbk));
    // The GBK output is the GBK form of the UTF-8 output, so both inputs got the same rewrite,
    // each returned in its own encoding.
    EXPECT_EQ(Utf8ToGbk(fromUtf8), fromGbk);
    // The file name's escape sequence reaches the terminal as text.
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    // The control bytes are shown as backslash escapes.
    EXPECT_NE(run.err.find("\\x1b]0;owned\\x07.txt"), std::string::npos) << run.err;
}

// Dialogs for the window's batch path that nobody answers.
class NoDialogs : public BatchDialogs {
public:
    // Every choice comes back empty, so no folder or files are picked through a dialog.
    NativePath ChooseFolder(const Text&) override { return {}; }
    std::vector<NativePath> ChooseFiles(const Text&, const NativePath&) override { return {}; }
    void ShowMessage(const Text&, const Text&) override {}
    // Every question is answered yes.
    bool Ask(const Text&, const Text&) override { return true; }
    // Always answers 1, whatever options are offered.
    int Choose(const Text&, const Text&, const std::vector<Text>&, int) override { return 1; }
};

// The window's batch action and the command send one file to the same peer; the two requests must
// be byte for byte equal, and so must the two outputs.
TEST(BatchCommand, SendsTheWindowsUploadBytes) {
    LocalPeer peer([](const test_support::Request&, std::size_t) {
        return Reply::Full(200, standin::JsonObjectOf({{"str", "x"}}));
    });
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    fs::create_directories(temp.Path() / "window");
    fs::create_directories(temp.Path() / "tool");
    // A Chinese name with quotes and GBK content with CR LF, sent as they are. (The tool skips
    // what is no text; the window sends it as it always has.)
    const std::string input = temp / "\xE6\x96\x87\xE7\xAB\xA0 \"1\".txt";
    // The content is not UTF-8 and holds a CR LF, which must not be converted on the way.
    WriteFile(input, "\xCE\xC4\r\n\xD5\xC2 end");

    // The window's state is set up before its imported files and save folder are set.
    InitGlobals();
    SetImportedFiles({input});
    SetSaveDirectory(temp / "window");
    NoDialogs dialogs;
    UploadPool pool(WindowPoolPolicy(peer.Url("/api.php")));
    OnBatchClicked(dialogs, pool);
    // An ASSERT, so a pool that never finishes stops the test instead of letting it compare
    // against a missing request.
    ASSERT_TRUE(pool.Wait(10s));
    ASSERT_EQ(peer.RequestCount(), 1u);

    const CliRun run =
        RunTool({"batch", input, "--out", temp / "tool", "--service", peer.Url("/api.php")});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Request 0 is the window's and request 1 the command's.
    EXPECT_EQ(requests[1].bytes, requests[0].bytes);
    EXPECT_EQ(ReadFile(temp / "tool/\xE6\x96\x87\xE7\xAB\xA0 \"1\".txt"),
              ReadFile(temp / "window/\xE6\x96\x87\xE7\xAB\xA0 \"1\".txt"));
}

// A replacement sync call that always fails with EIO; on glibc, strerror of EIO is the
// "Input/output error" text the test expects.
int FailedSync(int) {
    errno = EIO;
    return -1;
}

// Outputs that could not be made durable are no success: the run says so and exits with 1.
TEST(BatchCommand, AFailedSyncOfTheOutputsIsToldAndFailsTheRun) {
    LocalPeer peer = Rewriting();
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    fs::create_directories(temp.Path() / "out");
    WriteFile(temp / "a.txt", "A");
    // The failing call goes in the third slot and the other two stay null.
    SetFileSyncCallsForTesting(nullptr, nullptr, FailedSync);
    const CliRun run = RunTool(
        {"batch", temp / "a.txt", "--out", temp / "out", "-q", "--service", peer.Url("/api.php")});
    // Restored right after the run and before any expectation, so later tests sync normally.
    SetFileSyncCallsForTesting(nullptr, nullptr, nullptr);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("chengyi-cli: the outputs could not be synced to disk, they may not "
                           "survive a power cut: Input/output error"),
              std::string::npos)
        << run.err;
    // The output file exists even though the run failed; only its durability on disk was in doubt.
    EXPECT_TRUE(fs::exists(temp.Path() / "out/a.txt"));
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
    // On failure only the last 2000 characters of stderr are shown; min keeps the start from going
    // below zero when stderr is shorter.
    EXPECT_EQ(run.status, 0) << run.err.substr(run.err.size() -
                                               std::min<std::size_t>(run.err.size(), 2000));
    std::size_t outputs = 0;
    for (const auto& entry : fs::directory_iterator(temp.Path() / "out")) {
        // Counts only regular files with content, so an empty or missing output leaves the count
        // short.
        outputs += entry.is_regular_file() && fs::file_size(entry.path()) > 0;
    }
    EXPECT_EQ(outputs, static_cast<std::size_t>(kLargeBatch));
    const auto rows = CsvRows(ReadFile(temp / "report.csv"));
    // One row per input plus the header.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kLargeBatch) + 1);
    // ASSERT stops at the first row that is not written, instead of flooding the log with
    // thousands of failures.
    for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(rows[i][1], "written") << rows[i][0];
}

// Before the first upload the tool says what it will send and what it leaves out; a plain run
// again after a stop leaves out what the first one wrote, and --dry-run sends nothing.
TEST(BatchCommand, SaysWhatItWillSendFirstAndSkipsWhatIsDoneUnlessToldToRedo) {
    LocalPeer peer = Rewriting();
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    fs::create_directories(temp.Path() / "in");
    fs::create_directories(temp.Path() / "out");
    // 1003 files, so the counts in the messages need a thousands separator, as in "1,003".
    for (int i = 0; i < 1003; ++i) {
        WriteFile(temp / ("in/" + std::to_string(i) + ".txt"), "text " + std::to_string(i));
    }
    // Outputs of an earlier run that stopped part-way: newer than their inputs.
    for (int i = 0; i < 4; ++i) WriteFile(temp / ("out/" + std::to_string(i) + ".txt"), "done");
    const std::string url = peer.Url("/api.php");
    const std::vector<std::string> run{"batch",     temp / "in", "--out",    temp / "out",
                                       "--service", url,         "--report", temp / "run.csv"};
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        Language language;
        std::string firstLine;
        std::size_t sent;
    };
    // The cases run in order and share state: the two dry runs send nothing, the third sends the
    // 999 files not done (1003 - 4), the fourth finds all 1003 done, and --redo sends all of them
    // again.
    const std::vector<Case> cases{
        {"a dry run sends nothing",
         {"-n", "-q"},
         Language::Chinese,
         "chengyi-cli: 将发送 999 个文件到 " + url + "，跳过 4 个已有结果",
         0},
        {"--dry-run in English",
         {"--dry-run"},
         Language::English,
         "chengyi-cli: sending 999 file(s) to " + url + ", skipping 4 with results already there",
         0},
        {"what is done is left out",
         {},
         Language::English,
         "chengyi-cli: sending 999 file(s) to " + url + ", skipping 4 with results already there",
         999},
        {"everything is done now",
         {},
         Language::English,
         "chengyi-cli: sending 0 file(s) to " + url + ", skipping 1,003 with results already there",
         0},
        {"--redo makes them again",
         {"--redo", "--jobs", "8"},
         Language::English,
         "chengyi-cli: sending 1,003 file(s) to " + url,
         1003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = run;
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const std::size_t before = peer.RequestCount();
        const CliRun result = RunTool(arguments, nullptr, {c.language});
        EXPECT_EQ(result.status, 0) << result.err;
        ASSERT_FALSE(Lines(result.err).empty());
        EXPECT_EQ(Lines(result.err).front(), c.firstLine);
        EXPECT_EQ(peer.RequestCount(), before + c.sent);
        // A dry run leaves no report (nor empties one).
        EXPECT_EQ(fs::exists(temp.Path() / "run.csv"), c.sent > 0 || before > 0);
    }
    // 0.txt held "done" from the earlier run, and only --redo replaced it.
    EXPECT_EQ(ReadFile(temp / "out/0.txt"), "rewritten");
}

}  // namespace
