/*
 * Checks how a finished web exchange becomes one failure kind with a status and a detail, and how
 * each kind is worded for the user. Each reply case builds a WebOutcome, parses its body through
 * DecodeReply into a JsonObject, and hands outcome, object, parse result and a UTF-8 verdict to
 * ReplyFailure. ReplyFailure takes the parse result as its own argument, so a failed parse is
 * judged by that flag and not by whatever the object still holds. The last table pairs
 * DescribeFailure's GBK wording with FailureCode's fixed code for every kind.
 */
#include "generation/outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generation/protocol.h"
#include "json/json_object.h"
#include "text/codepage.h"
#include "text/text_kind.h"
#include "web/web_access.h"

namespace {

// Copies the characters byte for byte, so bodies with raw high bytes, invalid UTF-8 included,
// reach the outcome unchanged.
Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The GBK form of a UTF-8 literal of this file.
Text Gbk(const char* utf8) { return Utf8ToGbk(utf8); }

// The order the cases pin down is this. A transport failure wins over everything, even a body cut
// in mid-character. A status outside success wins over the body, even one that is not UTF-8. A
// body that is not UTF-8 comes before one that is not JSON. Last come the members of a parsed
// reply.
TEST(OutcomeTest, ReplyFailureReadsTransportStatusAndBodyInOrder) {
    // Detail is expected in the form the failure carries it: text taken from the body comes back
    // in GBK, which is why the Chinese case converts its expectation with Gbk.
    struct Case {
        const char* name;
        WebFailure transport;
        int status;
        std::string body;  // UTF-8, as the service sends it
        FailureKind kind;
        Text detail;
    };
    // A non-empty text, a number or a boolean in str is a rewrite, even beside msg. An empty text,
    // an array, an object, null or a missing str falls through to error and then msg. Only when
    // neither gives a usable scalar is the result NoRewrite.
    const std::vector<Case> cases = {
        {"good reply", WebFailure::None, 200, R"({"str":"x","ck":"y"})", FailureKind::None, ""},
        {"a rewrite beside a message is a rewrite", WebFailure::None, 200,
         R"({"str":"x","msg":"ok"})", FailureKind::None, ""},
        {"an error status is no rewrite, whatever it carries", WebFailure::None, 500,
         R"({"str":"the error page"})", FailureKind::HttpStatus, ""},
        {"a number is a rewrite", WebFailure::None, 200, R"({"str":5})", FailureKind::None, ""},
        {"a boolean is a rewrite", WebFailure::None, 200, R"({"str":false})", FailureKind::None,
         ""},
        {"an empty text is no rewrite", WebFailure::None, 200, R"({"str":""})",
         FailureKind::NoRewrite, ""},
        {"an array is no rewrite", WebFailure::None, 200, R"({"str":[]})", FailureKind::NoRewrite,
         ""},
        {"an object is no rewrite", WebFailure::None, 200, R"({"str":{}})", FailureKind::NoRewrite,
         ""},
        {"an empty text beside a reason gives the reason", WebFailure::None, 200,
         R"({"str":"","error":"quota"})", FailureKind::ServiceReason, "quota"},
        {"refused", WebFailure::CannotConnect, 0, "", FailureKind::CannotConnect, ""},
        {"timed out", WebFailure::TimedOut, 0, "", FailureKind::TimedOut, ""},
        {"cancelled", WebFailure::Cancelled, 200, "", FailureKind::Stopped, ""},
        {"broken in mid-body", WebFailure::Broken, 200, "", FailureKind::Broken, ""},
        {"reply over the limit", WebFailure::TooLarge, 200, "", FailureKind::ReplyTooLarge, ""},
        {"redirect not followed", WebFailure::RedirectRefused, 307, "moved",
         FailureKind::RedirectRefused, "http://elsewhere.example/api.php"},
        {"500 with an error member is an error status with its reason", WebFailure::None, 500,
         R"({"error":"internal error"})", FailureKind::HttpStatus, "internal error"},
        {"500 with a page", WebFailure::None, 500, "<html>oops</html>", FailureKind::HttpStatus,
         ""},
        {"500 with an empty body", WebFailure::None, 500, "", FailureKind::HttpStatus, ""},
        {"404 with JSON but no reason", WebFailure::None, 404, R"({"ck":"0%"})",
         FailureKind::HttpStatus, ""},
        {"200 with a message in Chinese", WebFailure::None, 200,
         R"({"msg":"账户余额不足，请充值后再试"})", FailureKind::ServiceReason,
         Gbk("账户余额不足，请充值后再试")},
        {"numeric reason", WebFailure::None, 200, R"({"error":42})", FailureKind::ServiceReason,
         "42"},
        {"error comes before msg", WebFailure::None, 200, R"({"msg":"second","error":"first"})",
         FailureKind::ServiceReason, "first"},
        {"an error that says nothing gives way to msg", WebFailure::None, 200,
         R"({"error":true,"msg":"quota"})", FailureKind::ServiceReason, "quota"},
        {"empty or structured reasons are none", WebFailure::None, 200,
         R"({"error":"","msg":{"a":1}})", FailureKind::NoRewrite, ""},
        {"not JSON", WebFailure::None, 200, "<html>login</html>", FailureKind::NotJson, ""},
        {"empty body", WebFailure::None, 200, "", FailureKind::NotJson, ""},
        {"no str", WebFailure::None, 200, R"({"ck":"0%"})", FailureKind::NoRewrite, ""},
        {"null str", WebFailure::None, 200, R"({"str":null})", FailureKind::NoRewrite, ""},
        // A body in another encoding would be written with its characters as U+FFFD.
        {"a body in GBK", WebFailure::None, 200, "{\"str\":\"\xD6\xD0\xCE\xC4\"}",
         FailureKind::NotUtf8, ""},
        {"a body in Latin-1", WebFailure::None, 200, "{\"str\":\"caf\xE9\"}", FailureKind::NotUtf8,
         ""},
        {"an overlong form", WebFailure::None, 200, "{\"str\":\"a\xC0\xAF\"}", FailureKind::NotUtf8,
         ""},
        {"a page in GBK", WebFailure::None, 200, "<html>\xD6\xD0</html>", FailureKind::NotUtf8, ""},
        {"an error status in GBK stays an error status", WebFailure::None, 502, "\xB7\xFE\xCE\xF1",
         FailureKind::HttpStatus, ""},
        {"a body cut in mid-character is broken", WebFailure::Broken, 200, "{\"str\":\"\xE4\xB8",
         FailureKind::Broken, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebOutcome outcome;
        outcome.body = AsBytes(c.body);
        outcome.status = c.status;
        outcome.failure = c.transport;
        // The refused target travels in refusedRedirect, so only that case copies the expected
        // detail in, and ReplyFailure must hand it back as the detail.
        if (c.transport == WebFailure::RedirectRefused) outcome.refusedRedirect = c.detail;
        JsonObject reply;
        // The UTF-8 verdict is taken from the raw body and passed separately, because the decoded
        // text no longer shows whether the bytes were valid.
        const bool parsed = reply.Parse(DecodeReply(outcome.body));
        const Failure failure = ReplyFailure(outcome, reply, parsed, IsUtf8(c.body));
        // Comparing the codes as strings makes a mismatch print as two readable codes.
        EXPECT_STREQ(FailureCode(failure.kind), FailureCode(c.kind));
        // The status comes back unchanged for every kind, including 0 where no reply arrived at
        // all.
        EXPECT_EQ(failure.status, c.status);
        EXPECT_EQ(failure.detail, c.detail);
    }
}

// The object still holds str and error from its first parse. Read as members, they would give a
// rewrite or a reason, so only the false flag can produce NotJson here.
TEST(OutcomeTest, StaleMembersOfAFailedParseAreNotRead) {
    // An object reused from an earlier exchange still holds that reply when Parse fails.
    JsonObject reply;
    ASSERT_TRUE(reply.Parse(R"({"str":"old","error":"old"})"));
    WebOutcome outcome;
    outcome.status = 200;
    outcome.body = AsBytes("<html></html>");
    const bool parsed = reply.Parse(DecodeReply(outcome.body));
    ASSERT_FALSE(parsed);
    // The body is valid UTF-8 and true is passed for it, so NotUtf8 cannot interfere and the parse
    // flag alone decides.
    EXPECT_EQ(ReplyFailure(outcome, reply, parsed, true).kind, FailureKind::NotJson);
}

// None gives empty words and an empty code. A non-empty detail is appended after a full-width
// colon, as the two HttpStatus rows show. Of these rows, only the HttpStatus wording shows the
// status number.
TEST(OutcomeTest, DescribesEveryKindInTheUsersWords) {
    struct Case {
        FailureKind kind;
        int status;
        Text detail;
        Text words;
        const char* code;
    };
    const std::vector<Case> cases = {
        {FailureKind::None, 0, "", "", ""},
        {FailureKind::CannotConnect, 0, "", Gbk("无法连接服务器"), "cannot-connect"},
        {FailureKind::TimedOut, 0, "", Gbk("服务器在时限内没有回复"), "timed-out"},
        {FailureKind::Stopped, 200, "", Gbk("已停止"), "stopped"},
        {FailureKind::Broken, 200, "", Gbk("连接中断"), "broken"},
        {FailureKind::HttpStatus, 502, "", Gbk("服务出错（HTTP 502）"), "http-status"},
        {FailureKind::HttpStatus, 500, "internal error",
         Gbk("服务出错（HTTP 500）：internal error"), "http-status"},
        {FailureKind::NotJson, 200, "", Gbk("服务器的回复不是 JSON"), "not-json"},
        {FailureKind::ServiceReason, 200, Gbk("余额不足"), Gbk("服务器拒绝：余额不足"),
         "service-reason"},
        {FailureKind::NoRewrite, 200, "", Gbk("服务没有返回改写结果"), "no-rewrite"},
        {FailureKind::CannotReadInput, 0, "", Gbk("无法读取输入文件"), "cannot-read-input"},
        {FailureKind::CannotWriteOutput, 200, Gbk("磁盘已满"), Gbk("无法写入输出文件：磁盘已满"),
         "cannot-write-output"},
        {FailureKind::ReplyTooLarge, 200, "", Gbk("服务的回复过大（超过 64 MB）"),
         "reply-too-large"},
        {FailureKind::RedirectRefused, 307, "http://elsewhere.example/api.php",
         Gbk("服务把请求转到了别处，没有跟随：http://elsewhere.example/api.php"),
         "redirect-refused"},
        {FailureKind::NotUtf8, 200, "", Gbk("服务的回复不是 UTF-8"), "not-utf8"},
        {FailureKind::ZeroInRewrite, 200, "", Gbk("服务返回的改写结果含有零字符"),
         "zero-in-rewrite"},
        {FailureKind::InputReplaced, 0, "", Gbk("输入文件在列出后被替换"), "input-replaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The Failure is built from kind, status and detail in that member order, the same three
        // values ReplyFailure fills.
        EXPECT_EQ(DescribeFailure({c.kind, c.status, c.detail}), c.words);
        EXPECT_STREQ(FailureCode(c.kind), c.code);
    }
}

}  // namespace
