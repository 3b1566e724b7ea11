// Why an exchange with the generation service gave no rewrite, and how to say so to the user.
#pragma once

#include "json/json_object.h"
#include "text/types.h"
#include "web/web_access.h"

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
    ReplyTooLarge,    // the reply's body was over base::kMaxReplyBytes
    RedirectRefused,  // the service redirected the request where it may not follow
};

struct Failure {
    FailureKind kind = FailureKind::None;
    int status = 0;  // the HTTP status where one arrived
    // GBK: the service's own reason, the system's reason for a failed write, or the URL of a
    // refused redirect
    Text detail;
};

// Why one exchange with the service gave no rewrite; kind None when `reply` (already parsed from
// DecodeReply(outcome.body), `parsed` telling whether Parse succeeded) carries "str", whatever
// the status. Otherwise, in this order: the transport failure; the service's own reason (an
// "error" member, else a "msg" member, that holds a non-empty text or a number); HttpStatus
// when the status is not 2xx; NotJson when the body did not parse; NoRewrite.
Failure ReplyFailure(const WebOutcome& outcome, const JsonObject& reply, bool parsed);

// The user's words for a failure, GBK; empty for None.
Text DescribeFailure(const Failure& failure);

// A short ASCII code for reports and logs ("cannot-connect", "timed-out" and so on); "" for
// None.
const char* FailureCode(FailureKind kind);
