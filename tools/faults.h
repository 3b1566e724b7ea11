// Faults that the stand-in can be told to inject, so that a client's handling of a failing
// service can be tried and tested on one machine.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/api_reply.h"

namespace standin {

enum class FaultKind {
    Http500,  // HTTP 500 with {"error":"internal error"}
    Reason,   // HTTP 200 with the service's own refusal in {"error":...}
    NotJson,  // HTTP 200 with an HTML page
    NoStr,    // HTTP 200 with JSON that has neither "str" nor a reason
    Stall,    // no answer at all until the service stops
};

struct FaultRule {
    FaultKind kind = FaultKind::Http500;
    // Requests whose subject contains this text are affected; every request when empty.
    std::string match;
};

// Reads "KIND" or "KIND:TEXT" (KIND one of 500, reason, notjson, nostr, stall).
std::optional<FaultRule> ParseFaultRule(std::string_view text);

// The reply that a fault of `kind` gives; not used for Stall.
Reply FaultReply(FaultKind kind);

// The reason that a Reason fault gives, in UTF-8.
inline constexpr std::string_view kRefusalReason =
    "\xE8\xB4\xA6\xE6\x88\xB7\xE4\xBD\x99\xE9\xA2\x9D\xE4\xB8\x8D\xE8\xB6\xB3\xEF\xBC\x8C\xE8"
    "\xAF\xB7\xE5\x85\x85\xE5\x80\xBC\xE5\x90\x8E\xE5\x86\x8D\xE8\xAF\x95";  // 账户余额不足，请充值后再试

// Chooses the fault, if any, for each request. With `times` > 0 a subject meets a rule only on
// its first `times` matching requests and is answered normally afterwards, so that a client's
// retries can be seen to succeed. Safe to call from every connection's thread.
class FaultPlan {
public:
    FaultPlan(std::vector<FaultRule> rules, int times);
    bool Empty() const { return rules_.empty(); }
    // The fault for a request about `subject`, counting it; nullopt to answer normally.
    std::optional<FaultKind> Take(const std::string& subject);

private:
    std::vector<FaultRule> rules_;
    int times_;
    std::mutex mutex_;
    std::map<std::pair<std::size_t, std::string>, int> seen_;
};

}  // namespace standin
