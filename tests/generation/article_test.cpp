#include "generation/article.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "json/heap_memory.h"
#include "tests/support/local_peer.h"
#include "text/base64.h"
#include "text/codepage.h"
#include "web/web_access.h"

namespace {

using test_support::LocalPeer;
using test_support::Reply;
using test_support::Request;

// A JSON reply with the given "str" and "ck", both already JSON-escaped.
Reply JsonReply(const std::string& str, const std::string& ck) {
    return Reply::Full(200, "{\"str\":\"" + str + "\",\"ck\":\"" + ck + "\"}",
                       {"Content-Type: application/json; charset=utf-8"});
}

// The "str" field of a form text.
std::string FormStr(const std::string& form) {
    const auto begin = form.find("&str=") + 5;
    return form.substr(begin, form.find("&num=") - begin);
}

TEST(ArticleTest, RequestIsTheSignedFormWithTheDefaultHeaders) {
    LocalPeer peer({JsonReply("x\\\\ny", "ck-data")});
    const std::string url = peer.Url("/api.php");

    const ArticleResult result = GenerateArticle("A\r\nB", "1", url);

    const std::vector<Request> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string str = EncodeArticle("A\\nB");
    const std::string form = "id=vip&user=admin&str=" + str + "&num=1&sign=" + SignArticle(str);
    EXPECT_EQ(requests[0].bytes, "POST /api.php HTTP/1.1\r\nHost: " + peer.Address() +
                                     "\r\nUser-Agent: " + DefaultUserAgent +
                                     "\r\nAccept: */*\r\nReferer: " + url +
                                     "\r\nAccept-Language: zh-cn\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\n"
                                     "Content-Length: " +
                                     std::to_string(form.size()) + "\r\n\r\n" + form);
    // The escape pair of the reply comes back as a line break.
    EXPECT_EQ(result.rewritten, "x\r\ny");
    EXPECT_EQ(result.checkData, "ck-data");
}

TEST(ArticleTest, LineBreaksTravelAsEscapePairsOnly) {
    struct Case {
        const char* name;
        Text article;
        Text sent;
    };
    const std::vector<Case> cases = {
        {"two lines", "A\r\nB", "A\\nB"},
        {"a typed backslash-n goes as it is", "C:\\new", "C:\\new"},
        {"a lone LF is no line break", "a\nb", "a\nb"},
        {"a lone CR is no line break", "a\rb", "a\rb"},
        {"CR CR LF", "a\r\r\nb", "a\r\\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPeer peer({JsonReply("ok", "")});
        GenerateArticle(c.article, "1", peer.Url("/api.php"));
        ASSERT_EQ(peer.RequestCount(), 1u);
        EXPECT_EQ(FormStr(peer.Requests()[0].body), EncodeArticle(c.sent));
    }
}

TEST(ArticleTest, PassCountIsReadAsAnInteger) {
    struct Case {
        const char* name;
        Text passCount;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"3", "3", 3},       {"0", "0", 0},     {"-1", "-1", 0},
        {"2abc", "2abc", 2}, {"2.9", "2.9", 2}, {"full-width three", "\xA3\xB3", 3},
        {"empty", "", 0},    {"abc", "abc", 0}, {"leading blank", " 2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPeer peer([](const Request&, std::size_t index) {
            return JsonReply("r" + std::to_string(index + 1), "c" + std::to_string(index + 1));
        });
        const ArticleResult result = GenerateArticle("abc", c.passCount, peer.Url("/api.php"));
        EXPECT_EQ(peer.RequestCount(), c.requests);
        // The outputs come from the last reply alone, and are empty without any.
        const std::string last = c.requests == 0 ? "" : std::to_string(c.requests);
        EXPECT_EQ(result.rewritten, c.requests == 0 ? "" : "r" + last);
        EXPECT_EQ(result.checkData, c.requests == 0 ? "" : "c" + last);
    }
}

TEST(ArticleTest, EachPassSendsThePreviousReplyAsItCame) {
    // The first reply holds an escape pair and a character GBK lacks (U+1F600), which goes back
    // whole.
    LocalPeer peer({JsonReply("one\\\\ntwo \\ud83d\\ude00", "first"), JsonReply("done", "last")});
    const ArticleResult result = GenerateArticle("start", "2", peer.Url("/api.php"));

    const std::vector<Request> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(FormStr(requests[0].body), EncodeArticle("start"));
    const Text second = EncodeUtf8Article("one\\ntwo \xF0\x9F\x98\x80");
    EXPECT_EQ(FormStr(requests[1].body), second);
    EXPECT_NE(requests[1].body.find("&num=1&sign=" + SignArticle(second)), std::string::npos);
    EXPECT_EQ(result.rewritten, "done");
    EXPECT_EQ(result.checkData, "last");
}

// An article in UTF-8 keeps every character, those that GBK lacks too, in what it sends and in
// what comes back; text that GBK holds goes out with the bytes of its GBK form, whichever form
// it is given in.
TEST(ArticleTest, AnArticleInUtf8KeepsEveryCharacter) {
    struct Case {
        const char* name;
        Text utf8;  // the article; its GBK form, where it has one, is sent the same
        Text sent;  // its UTF-8 as it goes out
        bool inGbk;
    };
    const std::vector<Case> cases = {
        {"Chinese, two lines", "\xE4\xB8\xAD\xE6\x96\x87\r\nC:\\new \xE3\x80\x80x",
         "\xE4\xB8\xAD\xE6\x96\x87\\nC:\\new \xE3\x80\x80x", true},
        {"ASCII with a lone LF", "a\nb", "a\nb", true},
        {"Hangul", "\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80", false},
        {"an emoji", "ok \xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80", false},
        {"a character beyond the basic plane", "\xF0\xA0\x80\x80", "\xF0\xA0\x80\x80", false},
        {"Latin with a diaeresis and a check mark, two lines", "na\xC3\xAFve\r\n\xE2\x9C\x93",
         "na\xC3\xAFve\\n\xE2\x9C\x93", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPeer peer([](const Request&, std::size_t) { return JsonReply("r", "ck \\u2713"); });
        const ArticleRun run = RunUtf8Article(c.utf8, "1", peer.Url("/api.php"));
        ASSERT_EQ(peer.RequestCount(), 1u);
        Bytes sent(c.sent.begin(), c.sent.end());
        EXPECT_EQ(FormStr(peer.Requests()[0].body), Base64Encode(sent));
        if (c.inGbk) {
            RunArticle(Utf8ToGbk(c.utf8), "1", peer.Url("/api.php"));
            ASSERT_EQ(peer.RequestCount(), 2u);
            EXPECT_EQ(peer.Requests()[1].bytes, peer.Requests()[0].bytes);
        }
        EXPECT_EQ(run.result.checkDataUtf8, "ck \xE2\x9C\x93");
        EXPECT_EQ(run.result.checkData, "ck ?");
    }

    // What comes back is kept whole: the rewrite with its line breaks, and as it came.
    LocalPeer peer({JsonReply("\\uD55C\\\\n\\ud83d\\ude00 \\u00efx", "c")});
    const ArticleRun run = RunUtf8Article("\xED\x95\x9C", "1", peer.Url("/api.php"));
    EXPECT_EQ(run.result.reply, "\xED\x95\x9C\\n\xF0\x9F\x98\x80 \xC3\xAFx");
    EXPECT_EQ(run.result.RewrittenUtf8(), "\xED\x95\x9C\r\n\xF0\x9F\x98\x80 \xC3\xAFx");
    EXPECT_EQ(run.result.rewritten, "?\r\n? ?x");
}

// A run of one pass at a time, each from the reply before as it came, sends what one run of
// many sends: a line break inside a reply goes back as it came, as an escape pair does.
TEST(ArticleTest, PassesRunOneByOneSendWhatOneRunSends) {
    const std::vector<Reply> replies = {JsonReply("a\\r\\nb\\\\nc\\rd\\u00ef", "c1"),
                                        JsonReply("e\\r\\nf", "c2"), JsonReply("last", "c3")};
    LocalPeer peer([&](const Request&, std::size_t index) { return replies[index % 3]; });
    const ArticleRun whole = RunUtf8Article("start\r\n", "3", peer.Url("/api.php"));
    ArticleRun one = RunUtf8Article("start\r\n", "1", peer.Url("/api.php"));
    for (int pass = 2; pass <= 3; ++pass) {
        one = RunArticleFromReply(one.result.reply, "1", peer.Url("/api.php"));
    }
    const std::vector<Request> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(requests[3 + i].bytes, requests[i].bytes);
    EXPECT_EQ(FormStr(requests[1].body), EncodeUtf8Article("a\r\nb\\nc\rd\xC3\xAF"));
    EXPECT_EQ(one.result.reply, whole.result.reply);
    EXPECT_EQ(one.result.checkData, "c3");
}

// Memory that a pass cannot have (here none for the reply's script engine) ends the run with
// OutOfMemory, never the program; the next run works as before.
TEST(ArticleTest, MemoryThatRunsOutFailsThePass) {
    LocalPeer peer([](const Request&, std::size_t) { return JsonReply("r", "c"); });
    {
        SystemMemoryShortage shortage(0);
        const ArticleRun run = RunArticle("abc", "2", peer.Url("/api.php"));
        ASSERT_EQ(run.failures.size(), 1u);
        EXPECT_EQ(run.failures[0].kind, FailureKind::OutOfMemory);
        EXPECT_EQ(run.FirstFailedPass(), 1);
        EXPECT_EQ(run.result.rewritten, "");
    }
    EXPECT_EQ(GenerateArticle("abc", "1", peer.Url("/api.php")).rewritten, "r");
}

// A pass that brings no rewrite ends the run: the next one would send the rewrite of nothing.
// What the last good pass brought is the result.
TEST(ArticleTest, AFailedPassEndsTheRunAndTheLastGoodPassIsTheResult) {
    struct Case {
        const char* name;
        Reply failure;
    };
    const std::vector<Case> cases = {
        {"not JSON", Reply::Full(200, "<html>busy</html>")},
        {"error status, empty body", Reply::Full(500, "")},
        {"error status with a rewrite", Reply::Full(500, "{\"str\":\"error page\"}")},
        {"no str member", Reply::Full(200, "{\"ck\":\"only\"}")},
        {"empty str", Reply::Full(200, "{\"str\":\"\",\"ck\":\"c\"}")},
        {"connection reset", Reply().Reset()},
        {"closed without reply", Reply().Close()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failing first pass alone leaves both outputs empty.
        {
            LocalPeer alone({c.failure});
            const ArticleResult result = GenerateArticle("abc", "1", alone.Url("/api.php"));
            EXPECT_EQ(result.rewritten, "");
            EXPECT_EQ(result.checkData, "");
        }
        LocalPeer peer({JsonReply("first", "c1"), c.failure, JsonReply("after", "c3")});
        const ArticleRun run = RunArticle("abc", "3", peer.Url("/api.php"));
        EXPECT_EQ(peer.RequestCount(), 2u) << "no pass after the failed one";
        EXPECT_EQ(run.FirstFailedPass(), 2);
        EXPECT_FALSE(run.stopped);
        EXPECT_EQ(run.resultPass, 1);
        EXPECT_EQ(run.result.rewritten, "first");
        EXPECT_EQ(run.result.checkData, "c1");
    }
}

// An article of nothing but blanks and line breaks is not sent.
TEST(ArticleTest, AnEmptyArticleIsNotSent) {
    LocalPeer peer({JsonReply("r", "c")});
    for (const Text& article : {Text(), Text(" \r\n\t"), Text("\xA1\xA1\r\n")}) {
        const ArticleRun run = RunArticle(article, "2", peer.Url("/api.php"));
        EXPECT_TRUE(run.emptyArticle);
        EXPECT_TRUE(run.failures.empty());
        EXPECT_EQ(run.result.rewritten, "");
    }
    EXPECT_EQ(peer.RequestCount(), 0u);
    EXPECT_FALSE(RunArticle("\xA1\xA1x", "1", peer.Url("/api.php")).emptyArticle);
    EXPECT_EQ(peer.RequestCount(), 1u);
}

TEST(ArticleTest, ServerDownGivesEmptyOutputs) {
    const std::string url = test_support::UnreachableUrl("/api.php");
    const ArticleResult result = GenerateArticle("abc", "2", url);
    EXPECT_EQ(result.rewritten, "");
    EXPECT_EQ(result.checkData, "");
}

// Boxes that record every read and write in order.
class RecordingBoxes : public ArticleBoxes {
public:
    Text Article() override {
        events.push_back("read article");
        return "A\r\nB";
    }
    Text PassCount() override {
        events.push_back("read count");
        return "1";
    }
    void SetRewritten(const Text& text) override { events.push_back("rewritten=" + text); }
    void SetCheckData(const Text& text) override { events.push_back("check=" + text); }

    std::vector<std::string> events;
};

TEST(ArticleTest, StartClearsTheOutputFirstAndWritesItLast) {
    LocalPeer peer({JsonReply("x\\\\ny", "ck")});
    RecordingBoxes boxes;
    OnStartClicked(boxes, peer.Url("/api.php"));
    const std::vector<std::string> expected = {"rewritten=", "check=",   "read article",
                                               "read count", "check=ck", "rewritten=x\r\ny"};
    EXPECT_EQ(boxes.events, expected);
}

// The run off the window's thread sends exactly what GenerateArticle sends, pass by pass,
// also when a pass fails, and brings the same result.
TEST(RunArticleTest, SameRequestsAndResultAsGenerateArticle) {
    struct Case {
        const char* name;
        Text article;
        Text passCount;
        std::vector<Reply> replies;  // one per pass
        std::size_t sent;            // passes sent
    };
    const std::vector<Case> cases = {
        {"three good passes",
         "A\r\nB \xCE\xC4",  // 文
         "3",
         {JsonReply("one\\\\ntwo", "c1"), JsonReply("x \\u6587", "c2"), JsonReply("y", "c3")},
         3},
        {"a failed pass in between",
         "abc",
         "3",
         {JsonReply("r1", "c1"), Reply::Full(500, "{\"error\":\"busy\"}"), JsonReply("r3", "c3")},
         2},
        {"not JSON last", "abc", "2", {JsonReply("r1", "c1"), Reply::Full(200, "<html/>")}, 2},
        {"empty article", "", "1", {JsonReply("r1", "c1")}, 0},
        {"no pass", "abc", "0", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t passes = c.replies.size();
        // The same peer serves both, so that the port in the head is the same too.
        // Each run gets the replies from the first: the second starts when the first has sent
        // all it sends.
        LocalPeer peer([&c](const Request&, std::size_t index) {
            return c.replies[index % std::max<std::size_t>(c.sent, 1)];
        });
        const ArticleResult expected =
            GenerateArticle(c.article, c.passCount, peer.Url("/api.php"));
        const ArticleRun run = RunArticle(c.article, c.passCount, peer.Url("/api.php"));
        const std::vector<Request> requests = peer.Requests();
        ASSERT_EQ(requests.size(), 2 * c.sent);
        for (std::size_t i = 0; i < c.sent; ++i) {
            EXPECT_EQ(requests[c.sent + i].bytes, requests[i].bytes) << "pass " << i + 1;
        }
        EXPECT_EQ(run.result.rewritten, expected.rewritten);
        EXPECT_EQ(run.result.checkData, expected.checkData);
        EXPECT_EQ(run.passes, static_cast<int>(passes));
        EXPECT_EQ(run.failures.size(), c.sent);
        EXPECT_FALSE(run.stopped);
    }
}

// Each pass reports its start and its end with why it gave no rewrite.
TEST(RunArticleTest, EachPassTellsHowItEnded) {
    struct Case {
        const char* name;
        Reply reply;
        FailureKind kind;
        int status;
        Text detail;
    };
    const std::vector<Case> cases = {
        {"rewrite", JsonReply("r", "c"), FailureKind::None, 200, ""},
        {"the service's reason",
         Reply::Full(200, "{\"error\":\"\u8d26\u6237\u4f59\u989d\u4e0d\u8db3\"}"),
         FailureKind::ServiceReason, 200,
         "\xD5\xCB\xBB\xA7\xD3\xE0\xB6\xEE\xB2\xBB\xD7\xE3"},  // 账户余额不足
        {"HTTP 502", Reply::Full(502, "bad gateway"), FailureKind::HttpStatus, 502, ""},
        {"not JSON", Reply::Full(200, "<html>busy</html>"), FailureKind::NotJson, 200, ""},
        {"no str", Reply::Full(200, "{\"ck\":\"0%\"}"), FailureKind::NoRewrite, 200, ""},
        {"reset", Reply().Reset(), FailureKind::Broken, 0, ""},
        {"a reply in GBK", Reply::Full(200, "{\"str\":\"\xD6\xD0\xCE\xC4\"}"), FailureKind::NotUtf8,
         200, ""},
        {"a zero character", JsonReply("a\\u0000b", "c"), FailureKind::ZeroInRewrite, 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPeer peer({c.reply});
        std::vector<ArticleProgress> reports;
        const ArticleRun run = RunArticle("abc", "1", peer.Url("/api.php"), nullptr,
                                          [&](const ArticleProgress& p) { reports.push_back(p); });
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].pass, 1);
        EXPECT_EQ(reports[0].passes, 1);
        EXPECT_FALSE(reports[0].ended);
        EXPECT_TRUE(reports[1].ended);
        EXPECT_EQ(reports[1].failure.kind, c.kind);
        ASSERT_EQ(run.failures.size(), 1u);
        EXPECT_EQ(run.failures[0].kind, c.kind);
        EXPECT_EQ(run.failures[0].status, c.status);
        EXPECT_EQ(run.failures[0].detail, c.detail);
        EXPECT_EQ(run.FirstFailedPass(), c.kind == FailureKind::None ? 0 : 1);
    }

    const std::string url = test_support::UnreachableUrl("/api.php");
    const ArticleRun down = RunArticle("abc", "2", url);
    ASSERT_EQ(down.failures.size(), 1u);
    EXPECT_EQ(down.failures[0].kind, FailureKind::CannotConnect);
    EXPECT_EQ(down.FirstFailedPass(), 1);
}

// A rewrite that would be cut or patched ends the run; its result is the last whole one.
TEST(RunArticleTest, ARewriteThatIsNotWholeEndsTheRunWithTheLastWholeOne) {
    const std::vector<Reply> replies = {
        JsonReply("a\\u0000b", "c2"),
        Reply::Full(200, "{\"str\":\"caf\xE9\",\"ck\":\"c2\"}"),
    };
    for (const Reply& second : replies) {
        LocalPeer peer({JsonReply("r1", "c1"), second, JsonReply("r3", "c3")});
        const ArticleRun run = RunArticle("abc", "3", peer.Url("/api.php"));
        EXPECT_EQ(peer.RequestCount(), 2u) << "no third pass";
        EXPECT_EQ(run.FirstFailedPass(), 2);
        EXPECT_EQ(run.resultPass, 1);
        EXPECT_EQ(run.result.rewritten, "r1");
        EXPECT_EQ(run.result.checkData, "c1");
    }
}

// Stopping aborts the exchange under way and sends no further pass; the result is what the
// last good pass brought.
TEST(RunArticleTest, CancelStopsTheExchangeUnderWay) {
    LocalPeer peer({JsonReply("r1", "c1"), Reply().Stall()});
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
        while (peer.RequestCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = true;
    });
    const auto started = std::chrono::steady_clock::now();
    const ArticleRun run = RunArticle("abc", "3", peer.Url("/api.php"), &cancel);
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(peer.RequestCount(), 2u) << "no third pass";
    ASSERT_EQ(run.failures.size(), 2u);
    EXPECT_EQ(run.failures[0].kind, FailureKind::None);
    EXPECT_EQ(run.failures[1].kind, FailureKind::Stopped);
    EXPECT_EQ(run.resultPass, 1);
    EXPECT_EQ(run.result.rewritten, "r1");
    EXPECT_EQ(run.result.checkData, "c1");
}

}  // namespace
