/*
 * Turns fault rules given as text into FaultRule values, builds the reply each fault kind sends,
 * and lets FaultPlan pick a request's fault by the first rule whose text the subject contains,
 * optionally limited per subject and rule.
 */
#include "tools/faults.h"

#include "tools/json_text.h"

namespace standin {

std::optional<FaultRule> ParseFaultRule(std::string_view text) {
    static const std::pair<std::string_view, FaultKind> kinds[] = {
        {"500", FaultKind::Http500}, {"reason", FaultKind::Reason}, {"notjson", FaultKind::NotJson},
        {"nostr", FaultKind::NoStr}, {"stall", FaultKind::Stall},
    };
    // Without a colon, npos keeps the whole text as the name and leaves match empty, so "stall"
    // affects every request; "500:" is refused.
    const std::size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    for (const auto& [word, kind] : kinds) {
        if (name != word) continue;
        FaultRule rule;
        rule.kind = kind;
        if (colon != std::string_view::npos) {
            rule.match = std::string(text.substr(colon + 1));
            if (rule.match.empty()) return std::nullopt;
        }
        return rule;
    }
    return std::nullopt;
}

Reply FaultReply(FaultKind kind) {
    switch (kind) {
        case FaultKind::Http500:
            return ErrorReply(500, "internal error");
        case FaultKind::Reason:
            return ErrorReply(200, kRefusalReason);
        case FaultKind::NotJson:
            return Reply{200, "text/html; charset=utf-8",
                         "<html><body><h1>Service temporarily unavailable</h1></body></html>\n"};
        // Both fall through to a reply carrying only "ck", with neither "str" nor an error member.
        case FaultKind::NoStr:
        case FaultKind::Stall:
            break;
    }
    return Reply{200, std::string(kJsonType), JsonObjectOf({{"ck", "0%"}})};
}

FaultPlan::FaultPlan(std::vector<FaultRule> rules, int times)
    : rules_(std::move(rules)), times_(times) {}

std::optional<FaultKind> FaultPlan::Take(const std::string& subject) {
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const FaultRule& rule = rules_[i];
        if (subject.find(rule.match) == std::string::npos) continue;
        // Counts per rule and subject; past the limit the loop tries later rules, so with times 2
        // a third request reaches the next match or a normal answer.
        if (times_ > 0) {
            std::scoped_lock lock(mutex_);
            if (++seen_[{i, subject}] > times_) continue;
        }
        return rule.kind;
    }
    return std::nullopt;
}

}  // namespace standin
