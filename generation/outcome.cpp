#include "generation/outcome.h"

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/size_limits.h"
#include "json/json_object.h"
#include "web/web_access.h"

namespace {

const Text CannotConnectText =
    "\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB7\xFE\xCE\xF1\xC6\xF7";  // 无法连接服务器
const Text TimedOutText =
    "\xB7\xFE\xCE\xF1\xC6\xF7\xD4\xDA\xCA\xB1\xCF\xDE\xC4\xDA\xC3\xBB\xD3\xD0\xBB\xD8\xB8\xB4";  // 服务器在时限内没有回复
const Text StoppedText = "\xD2\xD1\xCD\xA3\xD6\xB9";         // 已停止
const Text BrokenText = "\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF";  // 连接中断
// 服务出错（HTTP , followed by the status, "）" and, when the reply gives one, "：" and its reason.
const Text HttpStatusText = "\xB7\xFE\xCE\xF1\xB3\xF6\xB4\xED\xA3\xA8HTTP ";
const Text ClosingParenthesis = "\xA3\xA9";  // ）
const Text Colon = "\xA3\xBA";               // ：
// clang-format off
const Text NotJsonText =
    "\xB7\xFE\xCE\xF1\xC6\xF7\xB5\xC4\xBB\xD8\xB8\xB4\xB2\xBB\xCA\xC7 JSON";  // 服务器的回复不是 JSON
// clang-format on
// Followed by the service's reason.
const Text ServiceReasonText = "\xB7\xFE\xCE\xF1\xC6\xF7\xBE\xDC\xBE\xF8\xA3\xBA";  // 服务器拒绝：
const Text NoRewriteText =
    "\xB7\xFE\xCE\xF1\xC3\xBB\xD3\xD0\xB7\xB5\xBB\xD8\xB8\xC4\xD0\xB4\xBD\xE1\xB9\xFB";  // 服务没有返回改写结果
const Text CannotReadInputText =
    "\xCE\xDE\xB7\xA8\xB6\xC1\xC8\xA1\xCA\xE4\xC8\xEB\xCE\xC4\xBC\xFE";  // 无法读取输入文件
// Followed by the system's reason.
const Text CannotWriteOutputText =
    "\xCE\xDE\xB7\xA8\xD0\xB4\xC8\xEB\xCA\xE4\xB3\xF6\xCE\xC4\xBC\xFE\xA3\xBA";  // 无法写入输出文件：
// 文件过大：, the size, " MB，上限 ", the limit and " MB".
const Text InputTooLargeText = "\xCE\xC4\xBC\xFE\xB9\xFD\xB4\xF3\xA3\xBA";
const Text InputLimitText = " MB\xA3\xAC\xC9\xCF\xCF\xDE ";
// clang-format off
const Text OutOfMemoryText =
    "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3\xA3\xAC\xCE\xDE\xB7\xA8\xB4\xA6\xC0\xED\xD5\xE2\xB8\xF6\xCE\xC4\xBC\xFE";  // 内存不足，无法处理这个文件
// clang-format on
const Text EmptyInputText = "\xCE\xC4\xBC\xFE\xCE\xAA\xBF\xD5";               // 文件为空
const Text NotTextText = "\xB2\xBB\xCA\xC7\xCE\xC4\xB1\xBE\xCE\xC4\xBC\xFE";  // 不是文本文件
// clang-format off
const Text OutputExistsText =
    "\xB1\xA3\xB4\xE6\xC4\xBF\xC2\xBC\xD6\xD0\xD2\xD1\xD3\xD0\xB8\xFC\xD0\xC2\xB5\xC4\xBD\xE1\xB9\xFB";  // 保存目录中已有更新的结果
// clang-format on
// 服务的回复过大（超过 64 MB）, with the limit in whole megabytes.
const Text ReplyTooLargeText =
    "\xB7\xFE\xCE\xF1\xB5\xC4\xBB\xD8\xB8\xB4\xB9\xFD\xB4\xF3\xA3\xA8\xB3\xAC\xB9\xFD " +
    std::to_string(base::kMaxReplyBytes >> 20) + " MB\xA3\xA9";
// 服务把请求转到了别处，没有跟随：, followed by the redirect's URL.
const Text RedirectRefusedText =
    "\xB7\xFE\xCE\xF1\xB0\xD1\xC7\xEB\xC7\xF3\xD7\xAA\xB5\xBD\xC1\xCB\xB1\xF0"
    "\xB4\xA6\xA3\xAC\xC3\xBB\xD3\xD0\xB8\xFA\xCB\xE6\xA3\xBA";

// clang-format off
const Text NotUtf8Text =
    "\xB7\xFE\xCE\xF1\xB5\xC4\xBB\xD8\xB8\xB4\xB2\xBB\xCA\xC7 UTF-8";  // 服务的回复不是 UTF-8
const Text ZeroInRewriteText =
    "\xB7\xFE\xCE\xF1\xB7\xB5\xBB\xD8\xB5\xC4\xB8\xC4\xD0\xB4\xBD\xE1\xB9\xFB"
    "\xBA\xAC\xD3\xD0\xC1\xE3\xD7\xD6\xB7\xFB";  // 服务返回的改写结果含有零字符
const Text InputReplacedText =
    "\xCA\xE4\xC8\xEB\xCE\xC4\xBC\xFE\xD4\xDA\xC1\xD0\xB3\xF6\xBA\xF3"
    "\xB1\xBB\xCC\xE6\xBB\xBB";  // 输入文件在列出后被替换
// clang-format on

// The reason that `member` of the reply gives: its text when it holds a non-empty string, its
// number written out when it holds a number; empty otherwise (missing, null, a boolean, an
// object or an array tells the user nothing).
Text ReasonIn(const JsonObject& reply, const Text& member) {
    if (!reply.HasMember(member)) return Text();
    const Text json = reply.GetJson(member);
    if (json.empty()) return Text();
    const char first = json.front();
    const bool isString = first == '"';
    const bool isNumber = first == '-' || (first >= '0' && first <= '9');
    if (!isString && !isNumber) return Text();
    return reply.GetText(member);
}

// The reason that the reply gives in its "error" member, else in its "msg" member; empty when
// neither says anything.
Text ServiceReason(const JsonObject& reply) {
    for (const char* member : {"error", "msg"}) {
        Text reason = ReasonIn(reply, member);
        if (!reason.empty()) return reason;
    }
    return Text();
}

// The seconds of the Retry-After line of a reply's head when it holds a number of them; -1
// otherwise (no such line, or a date).
int RetryAfterSeconds(const Text& head) {
    static const std::string_view kName = "retry-after:";
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == Text::npos) end = head.size();
        const std::string_view line(head.data() + start, end - start);
        start = end + 2;
        if (!base::StartsWithIgnoringAsciiCase(line, kName)) continue;
        const std::string_view value = base::TrimBlanks(line.substr(kName.size()));
        if (value.empty() || value.size() > 9 ||
            value.find_first_not_of("0123456789") != std::string_view::npos) {
            return -1;
        }
        return std::stoi(std::string(value));
    }
    return -1;
}

}  // namespace

Failure ReplyFailure(const WebOutcome& outcome, const JsonObject& reply, bool parsed, bool utf8) {
    Failure failure;
    failure.status = outcome.status;
    failure.retryAfter = RetryAfterSeconds(outcome.head);
    switch (outcome.failure) {
        case WebFailure::None:
            break;
        case WebFailure::CannotConnect:
            failure.kind = FailureKind::CannotConnect;
            return failure;
        case WebFailure::TimedOut:
            failure.kind = FailureKind::TimedOut;
            return failure;
        case WebFailure::Cancelled:
            failure.kind = FailureKind::Stopped;
            return failure;
        case WebFailure::Broken:
            failure.kind = FailureKind::Broken;
            return failure;
        case WebFailure::TooLarge:
            failure.kind = FailureKind::ReplyTooLarge;
            return failure;
        case WebFailure::RedirectRefused:
            failure.kind = FailureKind::RedirectRefused;
            failure.detail = outcome.refusedRedirect;  // printable ASCII, so GBK as it stands
            return failure;
    }
    // A reply that did not parse may have left nothing, or an earlier value, in the object:
    // its members are read only after a successful parse. What an error status brings is never
    // a rewrite, whatever it holds: an error page is not an article.
    if (outcome.status < 200 || outcome.status > 299) {
        failure.kind = FailureKind::HttpStatus;
        if (parsed) failure.detail = ServiceReason(reply);
        return failure;
    }
    // A body that is not UTF-8 (a service answering in GBK or Latin-1) is read with its
    // malformed bytes as U+FFFD: what it parses to is not what the service meant.
    if (!utf8) {
        failure.kind = FailureKind::NotUtf8;
        return failure;
    }
    if (!parsed) {
        failure.kind = FailureKind::NotJson;
        return failure;
    }
    // A rewrite is a string that is not empty, a number or a boolean (read as their text). An
    // empty string, null, an array or an object is none: written out, it would replace an
    // earlier output with nothing, "null" or "[object Object]".
    if (reply.HasTextValue("str")) return failure;
    failure.detail = ServiceReason(reply);
    failure.kind = failure.detail.empty() ? FailureKind::NoRewrite : FailureKind::ServiceReason;
    return failure;
}

Text DescribeFailure(const Failure& failure) {
    switch (failure.kind) {
        case FailureKind::None:
            return Text();
        case FailureKind::CannotConnect:
            return CannotConnectText;
        case FailureKind::TimedOut:
            return TimedOutText;
        case FailureKind::Stopped:
            return StoppedText;
        case FailureKind::Broken:
            return BrokenText;
        case FailureKind::HttpStatus: {
            Text text = HttpStatusText + std::to_string(failure.status) + ClosingParenthesis;
            if (!failure.detail.empty()) text += Colon + failure.detail;
            return text;
        }
        case FailureKind::NotJson:
            return NotJsonText;
        case FailureKind::ServiceReason:
            return ServiceReasonText + failure.detail;
        case FailureKind::NoRewrite:
            return NoRewriteText;
        case FailureKind::CannotReadInput:
            return CannotReadInputText;
        case FailureKind::CannotWriteOutput:
            return CannotWriteOutputText + failure.detail;
        case FailureKind::EmptyInput:
            return EmptyInputText;
        case FailureKind::NotText:
            return NotTextText;
        case FailureKind::OutputExists:
            return OutputExistsText;
        case FailureKind::InputTooLarge:
            return InputTooLargeText + failure.detail + InputLimitText +
                   std::to_string(base::kMaxInputBytes >> 20) + " MB";
        case FailureKind::OutOfMemory:
            return OutOfMemoryText;
        case FailureKind::ReplyTooLarge:
            return ReplyTooLargeText;
        case FailureKind::RedirectRefused:
            return RedirectRefusedText + failure.detail;
        case FailureKind::NotUtf8:
            return NotUtf8Text;
        case FailureKind::ZeroInRewrite:
            return ZeroInRewriteText;
        case FailureKind::InputReplaced:
            return InputReplacedText;
    }
    return Text();
}

const char* FailureCode(FailureKind kind) {
    switch (kind) {
        case FailureKind::None:
            return "";
        case FailureKind::CannotConnect:
            return "cannot-connect";
        case FailureKind::TimedOut:
            return "timed-out";
        case FailureKind::Stopped:
            return "stopped";
        case FailureKind::Broken:
            return "broken";
        case FailureKind::HttpStatus:
            return "http-status";
        case FailureKind::NotJson:
            return "not-json";
        case FailureKind::ServiceReason:
            return "service-reason";
        case FailureKind::NoRewrite:
            return "no-rewrite";
        case FailureKind::CannotReadInput:
            return "cannot-read-input";
        case FailureKind::CannotWriteOutput:
            return "cannot-write-output";
        case FailureKind::EmptyInput:
            return "empty-input";
        case FailureKind::NotText:
            return "not-text";
        case FailureKind::OutputExists:
            return "output-exists";
        case FailureKind::InputTooLarge:
            return "input-too-large";
        case FailureKind::OutOfMemory:
            return "out-of-memory";
        case FailureKind::ReplyTooLarge:
            return "reply-too-large";
        case FailureKind::RedirectRefused:
            return "redirect-refused";
        case FailureKind::NotUtf8:
            return "not-utf8";
        case FailureKind::ZeroInRewrite:
            return "zero-in-rewrite";
        case FailureKind::InputReplaced:
            return "input-replaced";
    }
    return "";
}
