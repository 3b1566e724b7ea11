// The rewrite command: the window's request bytes, its outputs and its exit status.
#include <gtest/gtest.h>

#include "cli/commands.h"
#include "generation/article.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/local_peer.h"
#include "tools/json_text.h"

namespace {

using cli_test::CliRun;
using cli_test::ReadFile;
using cli_test::RunTool;
using cli_test::TempFolder;
using cli_test::WriteFile;
using test_support::LocalPeer;
using test_support::Reply;

// The working page's boxes, holding what a user typed.
class Boxes : public ArticleBoxes {
public:
    Boxes(Text article, Text passes) : article_(std::move(article)), passes_(std::move(passes)) {}
    Text Article() override { return article_; }
    Text PassCount() override { return passes_; }
    void SetRewritten(const Text& text) override { rewritten = text; }
    void SetCheckData(const Text& text) override { checkData = text; }
    Text rewritten, checkData;

private:
    Text article_, passes_;
};

// Answers pass n with "str" = "第n\\n行 n" and "ck" = "n%", the escape pair as the service sends
// it.
LocalPeer::Script Passes() {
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
    OnStartClicked(boxes, peer.Url("/api.php"));
    ASSERT_EQ(peer.RequestCount(), 2u);

    struct Case {
        const char* name;
        std::string file;  // the article as a file holds it
        std::string encoding;
    };
    const std::vector<Case> cases{
        {"UTF-8 with LF", "\xE7\xAC\xAC\xE4\xB8\x80\xE8\xA1\x8C\nC:\\new \xE6\x96\x87\xE7\xAB\xA0",
         "utf-8"},
        {"GBK with CR LF", "\xB5\xDA\xD2\xBB\xD0\xD0\r\nC:\\new \xCE\xC4\xD5\xC2", "gbk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(temp / "article.txt", c.file);
        const std::size_t before = peer.RequestCount();
        const CliRun run = RunTool({"rewrite", temp / "article.txt", "--passes", "2", "--encoding",
                                    c.encoding, "--output", temp / "new.txt", "--check-data",
                                    temp / "ck.txt", "--service", peer.Url("/api.php")});
        EXPECT_EQ(run.status, 0) << run.err;
        const auto requests = peer.Requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].bytes, requests[0].bytes);
        EXPECT_EQ(requests[before + 1].bytes, requests[1].bytes);
        // The second pass's reply, its escape pair a line break, in the chosen encoding.
        EXPECT_EQ(ReadFile(temp / "new.txt"), c.encoding == "gbk" ? "\xB5\xDA"
                                                                    "2\n\xD0\xD0 2"
                                                                  : "\xE7\xAC\xAC"
                                                                    "2\n\xE8\xA1\x8C 2");
        EXPECT_EQ(ReadFile(temp / "ck.txt"), "2%");
        EXPECT_TRUE(run.out.empty());
    }
    EXPECT_EQ(boxes.rewritten,
              "\xB5\xDA"
              "2\r\n\xD0\xD0 2");

    // Without files named, the rewrite goes to standard output and the data to standard error.
    const CliRun plain = RunTool({"rewrite", temp / "article.txt", "--encoding", "utf-8",
                                  "--service", peer.Url("/api.php")});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out,
              "\xE7\xAC\xAC"
              "1\n\xE8\xA1\x8C 1");
    EXPECT_EQ(plain.err, "1%\n");
}

TEST(RewriteCommand, ExitStatusTellsAFailedPassOrAnUnreadableArticle) {
    LocalPeer noRewrite(std::vector<Reply>{Reply::Full(200, "{\"ck\":\"5%\"}")});
    ASSERT_TRUE(noRewrite.Listening());
    TempFolder temp;
    WriteFile(temp / "a.txt", "text");
    WriteFile(temp / "new.txt", "earlier");
    const CliRun failed = RunTool({"rewrite", temp / "a.txt", "--output", temp / "new.txt",
                                   "--service", noRewrite.Url("/api.php")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("chengyi-cli: "), std::string::npos) << failed.err;
    EXPECT_EQ(ReadFile(temp / "new.txt"), "earlier");  // a failure keeps an earlier file

    // A pass that fails ends the run and makes it fail: a later pass would send the rewrite of
    // nothing.
    LocalPeer firstFails(
        std::vector<Reply>{Reply::Full(500, "{\"error\":\"busy\"}"),
                           Reply::Full(200, "{\"str\":\"from nothing\",\"ck\":\"1%\"}")});
    ASSERT_TRUE(firstFails.Listening());
    const CliRun middle = RunTool({"rewrite", temp / "a.txt", "--passes", "2", "--output",
                                   temp / "new.txt", "--service", firstFails.Url("/api.php")});
    EXPECT_EQ(middle.status, 1);
    EXPECT_NE(middle.err.find("pass 1 of 2 failed: http-status"), std::string::npos) << middle.err;
    EXPECT_EQ(ReadFile(temp / "new.txt"), "earlier");
    EXPECT_EQ(firstFails.RequestCount(), 1u);

    const CliRun missing = RunTool({"rewrite", temp / "none.txt"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find(temp / "none.txt"), std::string::npos) << missing.err;
    EXPECT_EQ(noRewrite.RequestCount(), 1u);
}

}  // namespace
