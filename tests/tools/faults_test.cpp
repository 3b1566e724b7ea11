// The stand-in's injected faults: the rules it reads from its command line, and what a client
// receives from a service told to fail, to wait or to stall.
#include "tools/faults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "generation/protocol.h"
#include "json/json_object.h"
#include "tools/standin_server.h"
#include "web/web_access.h"

namespace {

using standin::FaultKind;

// A kind name, then optionally ":" and a match text. Everything after the first colon is the
// match, so "notjson:x:y" gives "x:y". Names are case-sensitive, so "Reason" is refused. Stall
// needs a non-empty match, while 500 and nostr may have none.
TEST(FaultRuleTest, ReadsKindsAndTexts) {
    struct Case {
        const char* text;
        bool valid;
        FaultKind kind;
        const char* match;
    };
    const Case cases[] = {
        {"500", true, FaultKind::Http500, ""},
        {"reason:a.txt", true, FaultKind::Reason, "a.txt"},
        {"notjson:x:y", true, FaultKind::NotJson, "x:y"},
        {"nostr", true, FaultKind::NoStr, ""},
        {"stall:slow", true, FaultKind::Stall, "slow"},
        {"stall:", false, {}, ""},
        {"404", false, {}, ""},
        {"", false, {}, ""},
        {"Reason", false, {}, ""},
    };
    for (const Case& c : cases) {
        const auto rule = standin::ParseFaultRule(c.text);
        ASSERT_EQ(rule.has_value(), c.valid) << c.text;
        if (!rule) continue;
        EXPECT_EQ(rule->kind, c.kind) << c.text;
        EXPECT_EQ(rule->match, c.match) << c.text;
    }
}

// An upload's reply body and the wall time it took.
struct Answer {
    Bytes body;
    std::chrono::steady_clock::duration took;
};

// Sends a one-file upload named `name` to /api.php on the local port and times the whole exchange.
Answer Upload(int port, const Text& name) {
    const auto start = std::chrono::steady_clock::now();
    Text headers = UploadHeaders;
    Bytes body = BuildUploadBody(name, Bytes{'h', 'i'});
    Answer answer;
    answer.body = WebAccess("http://127.0.0.1:" + std::to_string(port) + "/api.php", 1, Text(),
                            std::nullopt, nullptr, &headers, nullptr, false, &body);
    answer.took = std::chrono::steady_clock::now() - start;
    return answer;
}

// Decodes the reply's bytes, then parses them; the result of Parse is ignored here.
JsonObject Parsed(const Bytes& body) {
    JsonObject json;
    json.Parse(DecodeReply(body));
    return json;
}

TEST(FaultPlanTest, EachSubjectFailsItsFirstRequestsThenIsAnswered) {
    standin::ServerOptions options;
    // A rule applies to any upload whose name holds its match, so "bad.txt" gets the 500 and
    // "html.txt" the non-JSON reply.
    options.faults = {
        *standin::ParseFaultRule("500:bad"), *standin::ParseFaultRule("reason:refused"),
        *standin::ParseFaultRule("notjson:html"), *standin::ParseFaultRule("nostr:empty")};
    // Failures are counted per file name: attempts 1 and 2 fail, and attempt 3 gets its rewrite.
    options.faultTimes = 2;
    standin::StandinServer server(options);
    const int port = server.Start();
    ASSERT_GT(port, 0);

    struct Case {
        const char* name;
        const char* member;  // present in the failing replies
        bool parses;         // the failing replies are JSON
    };
    const Case cases[] = {
        {"bad.txt", "error", true},
        {"refused.txt", "error", true},
        {"html.txt", "", false},
        {"empty.txt", "ck", true},
    };
    for (const Case& c : cases) {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const Answer answer = Upload(port, c.name);
            JsonObject json;
            const bool parses = json.Parse(DecodeReply(answer.body));
            const bool failing = attempt <= 2;
            EXPECT_EQ(json.HasMember("str"), !failing) << c.name << " attempt " << attempt;
            if (!failing) continue;
            EXPECT_EQ(parses, c.parses) << c.name;
            // An empty member skips the check, as for the non-JSON reply, which holds no members.
            if (*c.member) {
                EXPECT_TRUE(json.HasMember(c.member)) << c.name;
            }
        }
    }
    // The service's own refusal carries its reason.
    EXPECT_EQ(Parsed(Upload(port, "refused-again.txt").body).GetText("error"),
              "\xD5\xCB\xBB\xA7\xD3\xE0\xB6\xEE\xB2\xBB\xD7\xE3\xA3\xAC\xC7\xEB\xB3\xE4\xD6\xB5"
              "\xBA\xF3\xD4\xD9\xCA\xD4");  // 账户余额不足，请充值后再试
    // A file that no rule names is answered normally from the start.
    EXPECT_TRUE(Parsed(Upload(port, "plain.txt").body).HasMember("str"));
}

TEST(FaultPlanTest, DelayedAndStalledAnswersGiveWayWhenTheServiceStops) {
    standin::ServerOptions options;
    // Every answer waits 300 ms, and a name holding "hang" stalls with no answer.
    options.delay = std::chrono::milliseconds(300);
    options.faults = {*standin::ParseFaultRule("stall:hang")};
    auto server = std::make_unique<standin::StandinServer>(options);
    const int port = server->Start();
    ASSERT_GT(port, 0);

    const Answer delayed = Upload(port, "a.txt");
    EXPECT_TRUE(Parsed(delayed.body).HasMember("str"));
    EXPECT_GE(delayed.took, std::chrono::milliseconds(300));

    auto stalled = std::async(std::launch::async, [port] { return Upload(port, "hang.txt"); });
    // After 800 ms the stalled upload is still waiting.
    EXPECT_EQ(stalled.wait_for(std::chrono::milliseconds(800)), std::future_status::timeout);
    server.reset();  // returns only once the stalled answer has given up its thread
    // The upload must then finish within 30 seconds, without a rewrite.
    ASSERT_EQ(stalled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(Parsed(stalled.get().body).HasMember("str"));
}

}  // namespace
