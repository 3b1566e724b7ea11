// The rewrite command: the window's request bytes, its outputs and its exit status.
#include <gtest/gtest.h>

#include "cli/commands.h"
#include "generation/article.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/local_peer.h"
#include "text/codepage.h"
#include "tools/json_text.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using cli_test::CliRun;
using cli_test::Lines;
using cli_test::ReadFile;
using cli_test::RunTool;
using cli_test::TempFolder;
using cli_test::ToolConsole;
using cli_test::WriteFile;
using test_support::LocalPeer;
using test_support::Reply;

// The working page's boxes, holding what a user typed.
class Boxes : public ArticleBoxes {
public:
    // Stands in for the window: it returns the typed article and pass count to OnStartClicked and
    // keeps what the run writes back.
    Boxes(Text article, Text passes) : article_(std::move(article)), passes_(std::move(passes)) {}
    Text Article() override { return article_; }
    Text PassCount() override { return passes_; }
    // The setters store the window's outputs in public fields, for comparison once the run ends.
    void SetRewritten(const Text& text) override { rewritten = text; }
    void SetCheckData(const Text& text) override { checkData = text; }
    Text rewritten, checkData;

private:
    Text article_, passes_;
};

// Answers pass n with "str" = "第n\\n行 n" and "ck" = "n%", the escape pair as the service sends
// it.
LocalPeer::Script Passes() {
    // The peer numbers requests over its whole life, so n alternates 1, 2, 1, 2 across runs. A
    // two-pass run gets 1 then 2, and a one-pass run gets whichever the count reaches. The doubled
    // backslash puts a backslash and an n into the reply's text.
    return [](const test_support::Request&, std::size_t index) {
        const std::string n = std::to_string(index % 2 + 1);
        return Reply::Full(
            200, standin::JsonObjectOf(
                     {{"str", "\xE7\xAC\xAC" + n + "\\n\xE8\xA1\x8C " + n}, {"ck", n + "%"}}));
    };
}

TEST(RewriteCommand, SendsTheWindowsRequestsAndWritesWhatTheLastPassBrought) {
    LocalPeer peer(Passes());
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    // Typed into the window: two lines, a backslash-n of the user's own, Chinese text.
    Boxes boxes("\xB5\xDA\xD2\xBB\xD0\xD0\r\nC:\\new \xCE\xC4\xD5\xC2", "2");  // 第一行 / 文章
    // The window's two requests become the reference: every command-line run of the same text must
    // send the same bytes.
    OnStartClicked(boxes, peer.Url("/api.php"));
    ASSERT_EQ(peer.RequestCount(), 2u);

    struct Case {
        const char* name;
        std::string file;      // the article as a file holds it
        std::string encoding;  // given with --encoding, or told from the text
        std::string written;   // the encoding of the outputs
    };
    // The box's text in each encoding, with LF in one and CR LF in the other. Since the requests
    // below equal the window's, neither the encoding nor the line break reaches the service.
    const std::string utf8 =
        "\xE7\xAC\xAC\xE4\xB8\x80\xE8\xA1\x8C\nC:\\new \xE6\x96\x87\xE7\xAB\xA0";
    const std::string gbk = "\xB5\xDA\xD2\xBB\xD0\xD0\r\nC:\\new \xCE\xC4\xD5\xC2";
    const std::vector<Case> cases{
        {"UTF-8 with LF", utf8, "utf-8", "utf-8"},
        {"GBK with CR LF", gbk, "gbk", "gbk"},
        {"UTF-8 told from the text", utf8, "", "utf-8"},
        {"GBK told from the text, as the batch reads it", gbk, "", "gbk"},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + utf8, "", "utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(temp / "article.txt", c.file);
        const std::size_t before = peer.RequestCount();
        std::vector<std::string> arguments{
            "rewrite",   temp / "article.txt", "--passes",     "2",
            "--output",  temp / "new.txt",     "--check-data", temp / "ck.txt",
            "--service", peer.Url("/api.php")};
        // Without --encoding the tool must tell the encoding from the bytes, as the last three
        // cases require.
        if (!c.encoding.empty()) arguments.insert(arguments.end(), {"--encoding", c.encoding});
        const CliRun run = RunTool(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        const auto requests = peer.Requests();
        ASSERT_EQ(requests.size(), before + 2);
        // The window sent requests 0 and 1, and before is this case's first request.
        EXPECT_EQ(requests[before].bytes, requests[0].bytes);
        EXPECT_EQ(requests[before + 1].bytes, requests[1].bytes);
        // The second pass's reply, its escape pair a line break, in the chosen encoding.
        EXPECT_EQ(ReadFile(temp / "new.txt"), c.written == "gbk" ? "\xB5\xDA"
                                                                   "2\n\xD0\xD0 2"
                                                                 : "\xE7\xAC\xAC"
                                                                   "2\n\xE8\xA1\x8C 2");
        EXPECT_EQ(ReadFile(temp / "ck.txt"), "2%");
        // With both outputs in files, nothing reaches either stream.
        EXPECT_TRUE(run.out.empty());
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
    // The window gets the same reply in GBK, its escape pair turned into CR LF for the box.
    EXPECT_EQ(boxes.rewritten,
              "\xB5\xDA"
              "2\r\n\xD0\xD0 2");

    // Without files named, the rewrite goes to standard output (in the article's encoding)
    // and the data to standard error (in the terminal's).
    WriteFile(temp / "article.txt", gbk);
    // One pass by default. This is request 13 (index 12: the window's 2 plus the 10 from five
    // cases), so n = 12 % 2 + 1 = 1. The rewrite goes to standard output in the article's GBK, and
    // the check data to standard error with a newline.
    const CliRun plain =
        RunTool({"rewrite", temp / "article.txt", "--service", peer.Url("/api.php")});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out,
              "\xB5\xDA"
              "1\n\xD0\xD0 1");
    EXPECT_EQ(plain.err, "1%\n");
    // A terminal gets the terminal's encoding, whatever the article's.
    const CliRun shown =
        RunTool({"rewrite", temp / "article.txt", "--service", peer.Url("/api.php")}, nullptr,
                {Language::English, Encoding::Utf8, true, false});
    EXPECT_TRUE(shown.out.starts_with("\xE7\xAC\xAC")) << shown.out;               // 第
    EXPECT_NE(shown.out.find("\n\xE8\xA1\x8C "), std::string::npos) << shown.out;  // 行
}

// An article in UTF-8 keeps every character, those that GBK lacks too: the requests are the
// window's for the same text, each pass after the first sending the reply before as it came
// (its line breaks and escape pairs alike), and the outputs hold the last reply whole.
TEST(RewriteCommand, AUtf8ArticleKeepsEveryCharacterAndPassesSendTheReplyAsItCame) {
    // Pass 1 answers with Hangul, a line break of its own and an escape pair; pass 2 with an
    // emoji, a character beyond the basic plane, a diaeresis and a check mark.
    LocalPeer peer([](const test_support::Request&, std::size_t index) {
        return Reply::Full(200, index % 2 == 0
                                    ? "{\"str\":\"\\uD55C\\r\\nx\\\\ny\",\"ck\":\"1%\"}"
                                    : "{\"str\":\"\\ud83d\\ude00\\\\n\\ud840\\udc00 na\\u00efve\","
                                      "\"ck\":\"\\u2713 2%\"}");
    });
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    // Hangul, an emoji beyond the basic plane and a line break, none of which GBK can hold.
    const std::string article = "\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80\n\xE4\xBA\x8C";
    // Pass 2's text as the outputs must hold it: its surrogate pairs as four-byte UTF-8, its
    // escape pair as LF, and its diaeresis as two bytes.
    const std::string rewrite = "\xF0\x9F\x98\x80\n\xF0\xA0\x80\x80 na\xC3\xAFve";
    const std::string checkData = "\xE2\x9C\x93 2%";
    // The window's run of the same text, its line break as the box holds it.
    const ArticleRun window = RunUtf8Article(
        "\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80\r\n\xE4\xBA\x8C", "2", peer.Url("/api.php"));
    ASSERT_EQ(window.FirstFailedPass(), 0);
    ASSERT_EQ(peer.RequestCount(), 2u);

    WriteFile(temp / "article.txt", article);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        ToolConsole console;
        std::string out;
    };
    // The same bytes go out to files, to a pipe and to a UTF-8 terminal, with nothing converted.
    const std::vector<Case> cases = {
        {"to files", {"--output", temp / "new.txt", "--check-data", temp / "ck.txt"}, {}, ""},
        {"to a pipe", {}, {}, rewrite},
        {"to a terminal", {}, {Language::English, Encoding::Utf8, true, false}, rewrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = peer.RequestCount();
        std::vector<std::string> arguments{"rewrite", temp / "article.txt", "--passes",
                                           "2",       "--service",          peer.Url("/api.php")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliRun run = RunTool(arguments, nullptr, c.console);
        EXPECT_EQ(run.status, 0) << run.err;
        const auto requests = peer.Requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].bytes, requests[0].bytes);
        // Equal second requests show that pass 2 sent pass 1's reply as it came, CR LF and escape
        // pair included.
        EXPECT_EQ(requests[before + 1].bytes, requests[1].bytes);
        EXPECT_EQ(run.out, c.out);
        if (c.out.empty()) {
            EXPECT_EQ(ReadFile(temp / "new.txt"), rewrite);
            EXPECT_EQ(ReadFile(temp / "ck.txt"), checkData);
        } else {
            // Without --check-data the check data goes to standard error, followed by a newline.
            EXPECT_EQ(run.err, checkData + "\n");
        }
    }
}

TEST(RewriteCommand, ExitStatusTellsAFailedPassAndWhatTheRetryRuleTakesIsTriedAgain) {
    // A 200 reply without "str" fails the pass with reason no-rewrite and exit status 1.
    LocalPeer noRewrite(std::vector<Reply>{Reply::Full(200, "{\"ck\":\"5%\"}")});
    ASSERT_TRUE(noRewrite.Listening());
    TempFolder temp;
    WriteFile(temp / "a.txt", "text");
    WriteFile(temp / "new.txt", "earlier");
    const CliRun failed = RunTool({"rewrite", temp / "a.txt", "--output", temp / "new.txt",
                                   "--service", noRewrite.Url("/api.php")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(Lines(failed.err), std::vector<std::string>{
                                     "chengyi-cli: pass 1 of 1 failed: "
                                     "\xE6\x9C\x8D\xE5\x8A\xA1\xE6\xB2\xA1\xE6\x9C\x89\xE8\xBF\x94"
                                     "\xE5\x9B\x9E\xE6\x94\xB9\xE5\x86\x99\xE7\xBB\x93\xE6\x9E\x9C "
                                     "[no-rewrite]"});  // 服务没有返回改写结果
    EXPECT_EQ(ReadFile(temp / "new.txt"), "earlier");   // a failure keeps an earlier file
    EXPECT_EQ(noRewrite.RequestCount(), 1u);            // a complete reply is not asked again

    // A pass that fails ends the run: the next pass would rewrite nothing.
    LocalPeer busy(std::vector<Reply>{Reply::Full(500, "{\"error\":\"busy\"}"),
                                      Reply::Full(200, "{\"str\":\"second\",\"ck\":\"1%\"}")});
    ASSERT_TRUE(busy.Listening());
    // --retries 0 forbids any retry, so the 500 fails pass 1 of 2 and the peer's second reply is
    // never asked for.
    const CliRun middle =
        RunTool({"rewrite", temp / "a.txt", "--passes", "2", "--retries", "0", "--output",
                 temp / "new.txt", "--service", busy.Url("/api.php")});
    EXPECT_EQ(middle.status, 1);
    EXPECT_NE(middle.err.find("pass 1 of 2 failed: "), std::string::npos) << middle.err;
    // An error status is read as such, with the service's reason.
    EXPECT_NE(middle.err.find("\xEF\xBC\x88HTTP 500\xEF\xBC\x89\xEF\xBC\x9A"
                              "busy [http-status]"),
              std::string::npos)
        << middle.err;  // （HTTP 500）：busy
    EXPECT_EQ(ReadFile(temp / "new.txt"), "earlier");
    EXPECT_EQ(busy.RequestCount(), 1u);

    // A 503 is refused work and is tried again; a 500 may have been done, and is tried again
    // only when asked. A retry is told.
    struct Case {
        int status;
        bool uncertain;  // --retry-uncertain
        bool retried;
    };
    // None of these runs gives --retries, so the default allows at least one retry, as the 503
    // case shows.
    const std::vector<Case> cases{
        {503, false, true},
        {503, true, true},
        {500, false, false},
        {500, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.uncertain ? " --retry-uncertain" : ""));
        WriteFile(temp / "new.txt", "earlier");
        LocalPeer busyOnce(
            std::vector<Reply>{Reply::Full(c.status, "{\"error\":\"busy\"}"),
                               Reply::Full(200, "{\"str\":\"second\",\"ck\":\"1%\"}")});
        ASSERT_TRUE(busyOnce.Listening());
        std::vector<std::string> arguments{"rewrite",   temp / "a.txt",
                                           "--output",  temp / "new.txt",
                                           "--service", busyOnce.Url("/api.php")};
        if (c.uncertain) arguments.push_back("--retry-uncertain");
        const CliRun run = RunTool(arguments);
        const std::vector<std::string> lines = Lines(run.err);
        // Not retried: one request, the earlier file kept, and a single failure line.
        if (!c.retried) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(busyOnce.RequestCount(), 1u);
            EXPECT_EQ(ReadFile(temp / "new.txt"), "earlier");
            ASSERT_EQ(lines.size(), 1u) << run.err;
            EXPECT_TRUE(lines[0].starts_with("chengyi-cli: pass 1 of 1 failed: ")) << lines[0];
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(busyOnce.RequestCount(), 2u);
        EXPECT_EQ(ReadFile(temp / "new.txt"), "second");
        ASSERT_EQ(lines.size(), 2u) << run.err;
        // A retry is announced on its own line, naming the status and a wait under a second,
        // before the check data line.
        EXPECT_TRUE(lines[0].starts_with("pass 1/1, attempt 1: ")) << lines[0];
        EXPECT_NE(lines[0].find("HTTP " + std::to_string(c.status)), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("; again in 0."), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], "1%");
    }
}

TEST(RewriteCommand, AnAttemptPastItsTimeLimitFailsAndIsRetriedOnlyWhenAsked) {
    // The stalled reply never comes, so only the 0.3 s --timeout ends each attempt.
    LocalPeer stalled(std::vector<Reply>{Reply().Stall()});
    ASSERT_TRUE(stalled.Listening());
    TempFolder temp;
    WriteFile(temp / "a.txt", "text");
    struct Case {
        bool uncertain;  // --retry-uncertain
        std::size_t requests;
    };
    // A timed-out attempt is treated like a 500: with --retries 1, a second request goes out only
    // under --retry-uncertain.
    for (const Case& c : {Case{false, 1}, Case{true, 2}}) {
        SCOPED_TRACE(c.uncertain);
        std::vector<std::string> arguments{"rewrite", temp / "a.txt", "--timeout",
                                           "0.3",     "--retries",    "1",
                                           "-q",      "--service",    stalled.Url("/api.php")};
        if (c.uncertain) arguments.push_back("--retry-uncertain");
        const std::size_t before = stalled.RequestCount();
        const auto start = std::chrono::steady_clock::now();
        const CliRun run = RunTool(arguments);
        EXPECT_EQ(run.status, 1);
        // Two attempts of 0.3 s stay far below 5 s, which shows that the timeout, not the peer,
        // ends the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(stalled.RequestCount() - before, c.requests);
        EXPECT_NE(run.err.find("[timed-out]"), std::string::npos) << run.err;
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;  // -q: the failure alone
    }
}

TEST(RewriteCommand, WhatIsNoArticleOrWouldReplaceItIsRefusedBeforeSending) {
    LocalPeer peer(std::vector<Reply>{Reply::Full(200, "{\"str\":\"x\"}")});
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    WriteFile(temp / "empty.txt", "");
    // The length is given because the header holds zero bytes, at which a plain literal would end.
    WriteFile(temp / "image.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    // These leading bytes are valid in neither UTF-8 nor GBK.
    WriteFile(temp / "invalid.txt", "\xFF\xFE\xFD text");
    WriteFile(temp / "gbk.txt", "\xCE\xC4\xD5\xC2");
    WriteFile(temp / "a.txt", "text");
    // link.txt leads to a.txt, so naming either one as the output must count as naming the
    // article.
    std::filesystem::create_symlink(temp / "a.txt", temp.Path() / "link.txt");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;  // after "chengyi-cli: "
        Language language = Language::English;
    };
    const std::vector<Case> cases{
        {"missing",
         {temp / "none.txt"},
         "cannot read the article " + temp / "none.txt" + ": it does not exist"},
        {"a folder",
         {temp.Path().string()},
         "cannot read the article " + temp.Path().string() + ": it is a folder"},
        {"empty", {temp / "empty.txt"}, temp / "empty.txt" + " is empty: nothing to rewrite"},
        {"an image",
         {temp / "image.png"},
         temp / "image.png" +
             " is not text: it holds a zero byte, as images, archives and programs do"},
        {"neither encoding",
         {temp / "invalid.txt"},
         temp / "invalid.txt" + " is not text: it is neither valid UTF-8 nor valid GBK"},
        {"neither encoding, in Chinese",
         {temp / "invalid.txt"},
         temp / "invalid.txt" + " 不是文本：既不是有效的 UTF-8，也不是有效的 GBK",
         Language::Chinese},
        {"not the encoding given",
         {temp / "gbk.txt", "--encoding", "utf-8"},
         temp / "gbk.txt" +
             " is not valid UTF-8; leave out --encoding to tell the encoding from the text"},
        {"the output is the article",
         {temp / "a.txt", "--output", temp / "a.txt"},
         "--output names the article itself (" + temp / "a.txt" +
             "); give --in-place to replace it"},
        {"the output is the article through a link",
         {temp / "link.txt", "--output", temp / "a.txt"},
         "--output names the article itself (" + temp / "link.txt" +
             "); give --in-place to replace it"},
        {"the check data would replace the article",
         {temp / "a.txt", "--check-data", temp / "a.txt"},
         "--check-data names the article itself (" + temp / "a.txt" +
             "); give --in-place to replace it"},
        {"an output folder that is not there",
         {temp / "a.txt", "--output", temp / "no/new.txt"},
         "--output: cannot write into the folder of " + temp / "no/new.txt" +
             ": it does not exist"},
        {"the output is a folder",
         {temp / "a.txt", "--output", temp.Path().string()},
         "cannot write the rewritten article to " + temp.Path().string() + ": it is a folder"},
        {"the check data into a folder",
         {temp / "a.txt", "--check-data", temp.Path().string()},
         "cannot write the check data to " + temp.Path().string() + ": it is a folder"},
        {"in place on standard input",
         {"-", "--in-place"},
         "--in-place needs the article as a FILE to replace, not standard input"},
    };
    // Each refusal gives status 2, nothing on standard output, and one prefixed line in the case's
    // language.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"rewrite"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.insert(arguments.end(), {"--service", peer.Url("/api.php")});
        const CliRun run = RunTool(arguments, nullptr, {c.language});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err), std::vector<std::string>{"chengyi-cli: " + c.message});
    }
    // No case reached the service, and the article kept its text.
    EXPECT_EQ(peer.RequestCount(), 0u);
    EXPECT_EQ(ReadFile(temp / "a.txt"), "text");

    // --in-place allows it, and a UTF-8 article stays UTF-8.
    WriteFile(temp / "a.txt", "\xE6\x96\x87\xE7\xAB\xA0");  // 文章
    LocalPeer chinese(std::vector<Reply>{
        Reply::Full(200, standin::JsonObjectOf({{"str", "\xE6\x96\xB0\xE6\x96\x87"}}))});  // 新文
    ASSERT_TRUE(chinese.Listening());
    // --in-place lets --output name the article; the UTF-8 article receives the UTF-8 reply
    // unchanged.
    const CliRun inPlace = RunTool({"rewrite", temp / "a.txt", "--output", temp / "a.txt",
                                    "--in-place", "--service", chinese.Url("/api.php")});
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(ReadFile(temp / "a.txt"), "\xE6\x96\xB0\xE6\x96\x87");
}

// --in-place replaces the article with its rewrite; "-" names standard output for both outputs,
// the check data on a line after the rewrite.
TEST(RewriteCommand, InPlaceReplacesTheArticleAndADashIsStandardOutput) {
    // Every request gets the first pass's reply.
    LocalPeer peer(
        [](const test_support::Request& request, std::size_t) { return Passes()(request, 0); });
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    const std::string gbk = "\xCE\xC4\xD5\xC2\r\n";  // 文章
    WriteFile(temp / "a.txt", gbk);
    // --in-place replaces a.txt with the rewrite in GBK. Its line break comes from the reply's
    // escape pair as LF; the article's CR LF is not kept.
    const CliRun inPlace = RunTool({"rewrite", temp / "a.txt", "--in-place", "--service",
                                    peer.Url("/api.php"), "--check-data", temp / "ck.txt"});
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(inPlace.out, "");
    EXPECT_EQ(ReadFile(temp / "a.txt"),
              "\xB5\xDA"
              "1\n\xD0\xD0 1");  // the rewrite, in the article's GBK
    EXPECT_EQ(ReadFile(temp / "ck.txt"), "1%");
    // The replacement leaves no hidden working file beside the article.
    EXPECT_TRUE(cli_test::HiddenNames(temp.Path()).empty());

    WriteFile(temp / "a.txt", gbk);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    };
    // "-" for both outputs prints the rewrite, a newline, then the check data. With only the
    // rewrite on "-", the check data goes to standard error. With only the check data on "-", it
    // goes alone to standard output.
    const std::vector<Case> cases = {
        {"both",
         {"--output", "-", "--check-data", "-"},
         "\xB5\xDA"
         "1\n\xD0\xD0 1\n1%\n",
         ""},
        {"the rewrite",
         {"--output", "-"},
         "\xB5\xDA"
         "1\n\xD0\xD0 1",
         "1%\n"},
        {"the check data, the rewrite to a file",
         {"--output", temp / "new.txt", "--check-data", "-"},
         "1%\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"rewrite", temp / "a.txt", "--service",
                                           peer.Url("/api.php")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliRun run = RunTool(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        // "-" must never be created as a file.
        EXPECT_FALSE(std::filesystem::exists(temp.Path() / "-"));
    }
    EXPECT_EQ(ReadFile(temp / "new.txt"),
              "\xB5\xDA"
              "1\n\xD0\xD0 1");
    // These runs lack --in-place, so a.txt keeps the text written above.
    EXPECT_EQ(ReadFile(temp / "a.txt"), gbk);
}

// Waiting on a terminal that nobody pipes into, the tool says that it reads the article there.
TEST(RewriteCommand, OnATerminalItSaysThatItReadsTheArticle) {
    int terminal = -1;
    // forkpty gives the child a pseudo-terminal as its standard streams and the parent its master
    // side, so the tool finds a terminal on standard input.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Standard input is the terminal; the service is not there.
        const CliRun run = RunTool(
            {"rewrite", "--retries", "0", "--service", test_support::UnreachableUrl("/api.php")});
        // The child's error text goes to the terminal, where the parent reads it. _exit hands back
        // the status without running the exit handlers the child inherited.
        std::fputs(run.err.c_str(), stdout);
        std::fflush(stdout);
        ::_exit(run.status);
    }
    // A line typed, then Ctrl+D at the start of the next: the end of the article.
    ASSERT_EQ(::write(terminal, "text\n\x04", 6), 6);
    std::string shown;
    char buffer[4096];
    // Reads until the child's side closes and read returns zero or an error.
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
    ::close(terminal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 1: the pass failed for want of a connection.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;  // cannot connect
    EXPECT_NE(shown.find("reading the article from standard input; end it with Ctrl+D"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("[cannot-connect]"), std::string::npos) << shown;
}

TEST(RewriteCommand, ATerminalSeesThePassesAndTheServicesTextSafely) {
    // The rewrite and the check data each carry terminal escape bytes; index + 1 numbers the
    // replies across both runs.
    LocalPeer peer([](const test_support::Request&, std::size_t index) {
        return Reply::Full(200, standin::JsonObjectOf(
                                    {{"str", "pass " + std::to_string(index + 1) + "\x1b]0;x\x07"},
                                     {"ck", "\x1b[2J1%"}}));
    });
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    WriteFile(temp / "a.txt", "text");
    const CliRun run =
        RunTool({"rewrite", temp / "a.txt", "--passes", "2", "--service", peer.Url("/api.php")},
                nullptr, {Language::Chinese, Encoding::Utf8, true, true});
    EXPECT_EQ(run.status, 0) << run.err;
    // Pass 2's reply (requests 0 and 1), with its escape bytes written out as \x text.
    EXPECT_EQ(run.out, "pass 2\\x1b]0;x\\x07");
    // Each pass line begins with CR and ends with ESC[K, overwriting the one before. A final CR
    // ESC[K wipes it before the escaped check data.
    EXPECT_EQ(run.err,
              "\r\xE7\xAC\xAC 1/2 \xE6\xAC\xA1\xE2\x80\xA6\x1b[K"  // 第 1/2 次…
              "\r\xE7\xAC\xAC 2/2 \xE6\xAC\xA1\xE2\x80\xA6\x1b[K"
              "\r\x1b[K\\x1b[2J1%\n");

    // Verbose: every attempt has a line; not on a terminal, the text is left as it came.
    const CliRun verbose = RunTool(
        {"rewrite", temp / "a.txt", "--passes", "2", "-v", "--service", peer.Url("/api.php")});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out, "pass 4\x1b]0;x\x07");
    const std::vector<std::string> lines = Lines(verbose.err);
    ASSERT_EQ(lines.size(), 3u) << verbose.err;
    EXPECT_TRUE(lines[0].starts_with("pass 1/2, attempt 1: rewritten in ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("pass 2/2, attempt 1: rewritten in ")) << lines[1];
    EXPECT_EQ(lines[2], "\\x1b[2J1%");
}

}  // namespace
