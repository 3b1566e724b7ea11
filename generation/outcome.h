// Why an exchange with the generation service gave no rewrite, and how to say so to the user.
#pragma once

#include "text/types.h"

class JsonObject;
struct WebOutcome;

enum class FailureKind {
    None,
    CannotConnect,
    TimedOut,
    Stopped,
    Broken,
    HttpStatus,
    NotJson,
    ServiceReason,
    NoRewrite,
    CannotReadInput,
    CannotWriteOutput,
    // Reasons for a file that is skipped rather than sent.
    EmptyInput,    // the input holds no byte
    NotText,       // a zero byte among its first 8 KiB, or neither UTF-8 nor GBK
    OutputExists,  // the save folder holds an output of its name, newer than the input
    // The input is larger than base::kMaxInputBytes; detail: its size in whole megabytes.
    InputTooLarge,
    OutOfMemory,      // the memory that the file's job needed could not be had
    ReplyTooLarge,    // the reply's body was over base::kMaxReplyBytes
    RedirectRefused,  // the service redirected the request where it may not follow
    NotUtf8,          // the reply's body is not well-formed UTF-8
    // The rewrite holds a zero character, at which the single article's text would end.
    ZeroInRewrite,
    // A file found by listing a folder whose name, when it was read, led elsewhere: a symbolic
    // link or another file had taken its place.
    InputReplaced,
};

struct Failure {
    FailureKind kind = FailureKind::None;
    int status = 0;  // the HTTP status where one arrived
    // GBK: the service's own reason, the system's reason for a failed write, or the URL of a
    // refused redirect
    Text detail;
    // The seconds that a reply's Retry-After asks to wait before the next request; -1 when it
    // gave none.
    int retryAfter = -1;
};

// Why one exchange with the service gave no rewrite; kind None when `reply` (already parsed from
// the reply's body, `parsed` telling whether Parse succeeded) holds one: a 2xx reply whose
// "str" is a non-empty string, a number or a boolean. Otherwise, in this order: the transport
// failure; HttpStatus when the status is not 2xx (with the service's reason as detail when it
// gives one); NotUtf8 when the body was not well-formed UTF-8 (`utf8` false), whose patched
// characters would replace an earlier output; NotJson when the body did not parse; the
// service's own reason (an "error" member, else a "msg" member, that holds a non-empty text or
// a number); NoRewrite.
Failure ReplyFailure(const WebOutcome& outcome, const JsonObject& reply, bool parsed, bool utf8);

// The user's words for a failure, GBK; empty for None.
Text DescribeFailure(const Failure& failure);

// A short ASCII code for reports and logs ("cannot-connect", "timed-out" and so on); "" for
// None.
const char* FailureCode(FailureKind kind);
