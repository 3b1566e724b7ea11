/*
 * These tests check HttpExchanges, which runs several HTTP exchanges at once against a LocalPeer
 * that answers on loopback as each test scripts it. Start hands back a nonzero id, Count tells how
 * many exchanges are still under way, and each Run waits up to the time it is given and returns
 * the Ended records of the exchanges that finished, each carrying the id, the response and the
 * time taken. Abort ends one exchange by id, and Wake cuts short a Run's wait. RunToTheEnd drains
 * the exchanges into a map keyed by id, so each test can check the ends in whatever order they
 * arrive.
 */
#include "web/http_exchanges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/local_peer.h"

namespace {

using namespace std::chrono_literals;
using test_support::LocalPeer;
using test_support::Reply;
using test_support::Request;
using Clock = std::chrono::steady_clock;

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every request these tests start goes to the loopback peer with the cookie store turned off.
HttpRequest GetFrom(int port, const std::string& target) {
    HttpRequest request;
    request.host = "127.0.0.1";
    request.port = port;
    request.target = target;
    request.agent = "agent/1";
    request.useCookieStore = false;
    return request;
}

// The bytes of a whole reply that leaves the connection open for the next request.
std::string KeptAlive(int status, const std::string& body, std::vector<std::string> lines = {}) {
    // The length tells the client where the body ends while the connection stays open; for
    // "landed" this adds "Content-Length: 6". The lone "\r\n" is the blank line that ends the
    // head.
    lines.push_back("Content-Length: " + std::to_string(body.size()));
    return Reply::Head(status, lines) + "\r\n" + body;
}

// Runs the exchanges until none is under way and returns their ends by id; gives up (failing
// the test) after a minute.
std::map<HttpExchanges::Id, HttpExchanges::Ended> RunToTheEnd(HttpExchanges& exchanges) {
    std::map<HttpExchanges::Id, HttpExchanges::Ended> ended;
    const auto giveUp = Clock::now() + 60s;
    // The deadline bounds the test even if an exchange never ends; one-second Runs keep the clock
    // checked often.
    while (exchanges.Count() > 0 && Clock::now() < giveUp) {
        for (HttpExchanges::Ended& end : exchanges.Run(1s)) ended[end.id] = std::move(end);
    }
    // A Run that does not wait picks up any end left after the loop's last call, including the
    // case where the loop stopped at the deadline.
    for (HttpExchanges::Ended& end : exchanges.Run(0ms)) ended[end.id] = std::move(end);
    EXPECT_EQ(exchanges.Count(), 0u) << "exchanges still under way after a minute";
    return ended;
}

// Exchanges under way at once, answered in the reverse order of their start, each get their
// own reply; the next ones go out on the connections that the first ones opened.
TEST(HttpExchangesTest, ManyAtOnceEachGetTheirOwnReplyOnConnectionsKeptOpen) {
    constexpr int kAtOnce = 8;
    LocalPeer peer([](const Request& request, size_t) {
        // The target is "/n". With n=0 the pause is 40*(8-0)=320 ms and with n=7 it is 40 ms, so
        // later starts are answered first; n=8..15 in the second wave repeat that pattern.
        const int n = std::stoi(request.target.substr(1));
        return Reply()
            .Pause(std::chrono::milliseconds(40 * (kAtOnce - n % kAtOnce)))
            .Send(KeptAlive(200, "reply to " + request.target + " " + request.body));
    });
    HttpExchanges exchanges;
    for (int wave = 0; wave < 2; ++wave) {
        SCOPED_TRACE("wave " + std::to_string(wave));
        std::map<HttpExchanges::Id, std::string> expected;
        for (int i = 0; i < kAtOnce; ++i) {
            const std::string n = std::to_string(wave * kAtOnce + i);
            HttpRequest request = GetFrom(peer.Port(), "/" + n);
            request.verb = HttpVerb::Post;
            // The body travels with the request; empty braces leave the limits at their defaults.
            const HttpExchanges::Id id = exchanges.Start(request, AsBytes("n=" + n), {});
            ASSERT_NE(id, 0u);
            expected[id] = "reply to /" + n + " n=" + n;
        }
        EXPECT_EQ(exchanges.Count(), static_cast<size_t>(kAtOnce));
        const auto ended = RunToTheEnd(exchanges);
        ASSERT_EQ(ended.size(), expected.size());
        for (const auto& [id, body] : expected) {
            ASSERT_EQ(ended.count(id), 1u);
            const HttpResponse& response = ended.at(id).response;
            EXPECT_TRUE(response.complete) << response.detail;
            EXPECT_EQ(AsString(response.body), body);
        }
    }
    EXPECT_EQ(peer.RequestCount(), static_cast<size_t>(2 * kAtOnce));
    // Sixteen requests over eight connections means the second wave reused the connections the
    // first wave opened.
    EXPECT_EQ(peer.ConnectionCount(), static_cast<size_t>(kAtOnce));
}

TEST(HttpExchangesTest, AbortEndsThatExchangeAloneAsCancelled) {
    // The head announces 10 bytes, but the peer sends only 4 and then stalls, so no exchange can
    // finish on its own.
    const std::string head = Reply::Head(200, {"Content-Length: 10"}) + "\r\n";
    LocalPeer peer({Reply().Send(head + "0123").Stall()});
    HttpLimits limits;
    // The 60-second stall limit keeps a timeout from ending anything during the test; only the
    // abort can.
    limits.stall = 60s;
    HttpExchanges exchanges;
    std::vector<HttpExchanges::Id> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(exchanges.Start(GetFrom(peer.Port(), "/" + std::to_string(i)), {}, limits));
        ASSERT_NE(ids.back(), 0u);
    }
    // Every exchange has its head and the start of its body when the middle one is aborted.
    const auto giveUp = Clock::now() + 30s;
    // Run must return nothing here, because no exchange is able to end while the peer is still
    // taking requests.
    while (peer.RequestCount() < 3 && Clock::now() < giveUp) {
        EXPECT_TRUE(exchanges.Run(50ms).empty());
    }
    // A few more short Runs give the heads and the first body bytes time to arrive before the
    // abort.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(exchanges.Run(20ms).empty());
    exchanges.Abort(ids[1]);
    exchanges.Abort(ids[1]);  // an id no longer under way: no effect
    EXPECT_EQ(exchanges.Count(), 2u);
    const auto aborted = Clock::now();
    const std::vector<HttpExchanges::Ended> ended = exchanges.Run(30s);
    // Run was allowed 30 seconds, so returning well inside 10 shows the aborted exchange was
    // reported straight away.
    EXPECT_LT(Clock::now() - aborted, 10s) << "at once, not at a limit";
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].id, ids[1]);
    const HttpResponse& response = ended[0].response;
    EXPECT_FALSE(response.complete);
    EXPECT_EQ(response.failure, HttpFailure::Cancelled);
    // The aborted exchange keeps the status and the partial body it had received.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(AsString(response.body), "0123");
    // The other two are still under way; the destructor abandons them.
    EXPECT_TRUE(exchanges.Run(100ms).empty());
    EXPECT_EQ(exchanges.Count(), 2u);
}

// Each exchange goes by its own limits, whatever those of the others under way at once; and a
// redirect is followed while they run.
TEST(HttpExchangesTest, EachExchangeKeepsItsOwnLimitsAndRedirects) {
    // The trickle reply announces 30 bytes and then sends them one at a time, 50 ms apart, which
    // takes about 1.5 s in all.
    const std::string trickleHead = Reply::Head(200, {"Content-Length: 30"}) + "\r\n";
    LocalPeer peer([&trickleHead](const Request& request, size_t) {
        const std::string& t = request.target;
        if (t == "/stall") return Reply().Stall();
        if (t == "/moved") return Reply().Send(KeptAlive(302, "", {"Location: /landed"}));
        if (t == "/moved-stall") return Reply().Send(KeptAlive(302, "", {"Location: /stall"}));
        if (t == "/landed") return Reply().Send(KeptAlive(200, "landed"));
        Reply trickle = Reply().Send(trickleHead);
        for (int i = 0; i < 30; ++i) trickle.Pause(50ms).Send("x");
        return trickle;
    });
    // A result of 0 means no free port was found.
    const int unused = test_support::UnusedLoopbackPort();
    ASSERT_NE(unused, 0);
    const auto limitsOf = [](std::chrono::milliseconds stall, std::chrono::milliseconds total) {
        HttpLimits limits;
        limits.connect = 5s;
        limits.stall = stall;
        limits.total = total;
        return limits;
    };
    struct Case {
        const char* name;
        int port;
        const char* target;
        HttpLimits limits;
        HttpFailure failure;
        int status;
        std::string body;                   // of a complete reply
        const char* detail;                 // a part of it
        std::chrono::milliseconds atLeast;  // before it ends
    };
    // Stall and total limits differ from case to case. "Trickle within its limits" never goes
    // quiet for as long as 300 ms and finishes after at least 1500 ms. "Trickle past" has its
    // head, and so status 200, before its 700 ms total runs out. The stall after a redirect
    // reports status 0, taken from the final reply, which sent no head.
    const Case cases[] = {
        {"nothing listens", unused, "/", limitsOf(30s, 0ms), HttpFailure::CannotConnect, 0, "", "",
         0ms},
        {"stalled, short limit", peer.Port(), "/stall", limitsOf(300ms, 0ms), HttpFailure::TimedOut,
         0, "", "Nothing received or sent for 300 ms", 300ms},
        {"stalled, longer limit", peer.Port(), "/stall", limitsOf(1000ms, 0ms),
         HttpFailure::TimedOut, 0, "", "Nothing received or sent for 1000 ms", 1000ms},
        {"trickle past its limit in all", peer.Port(), "/trickle", limitsOf(30s, 700ms),
         HttpFailure::TimedOut, 200, "", "limit of 700 ms in all", 700ms},
        {"trickle within its limits", peer.Port(), "/trickle", limitsOf(300ms, 30s),
         HttpFailure::None, 200, std::string(30, 'x'), "", 1500ms},
        {"redirect followed", peer.Port(), "/moved", limitsOf(30s, 0ms), HttpFailure::None, 200,
         "landed", "", 0ms},
        {"stalled after a redirect on the same connection", peer.Port(), "/moved-stall",
         limitsOf(300ms, 0ms), HttpFailure::TimedOut, 0, "", "for 300 ms", 300ms},
    };
    HttpExchanges exchanges;
    std::map<HttpExchanges::Id, const Case*> started;
    for (const Case& c : cases) {
        const HttpExchanges::Id id = exchanges.Start(GetFrom(c.port, c.target), {}, c.limits);
        ASSERT_NE(id, 0u) << c.name;
        started[id] = &c;
    }
    const auto ended = RunToTheEnd(exchanges);
    ASSERT_EQ(ended.size(), started.size());
    for (const auto& [id, c] : started) {
        SCOPED_TRACE(c->name);
        const HttpExchanges::Ended& end = ended.at(id);
        EXPECT_EQ(end.response.failure, c->failure) << end.response.detail;
        // A response is complete exactly when it has no failure.
        EXPECT_EQ(end.response.complete, c->failure == HttpFailure::None);
        EXPECT_EQ(end.response.status, c->status);
        if (end.response.complete) {
            EXPECT_EQ(AsString(end.response.body), c->body);
        }
        // An empty detail is found in any string, so those cases check no detail.
        EXPECT_NE(end.response.detail.find(c->detail), std::string::npos) << end.response.detail;
        EXPECT_GE(end.took, c->atLeast);
    }
    std::vector<std::string> targets;
    for (const Request& request : peer.Requests()) targets.push_back(request.target);
    // Only the /moved redirect leads to /landed, so a single request for it shows the redirect was
    // followed once.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/landed"), 1);
}

// A wake-up from another thread ends the wait of a Run under way, and one that comes before
// a Run ends that Run's wait.
TEST(HttpExchangesTest, WakeEndsTheWaitOfARun) {
    HttpExchanges exchanges;
    auto started = Clock::now();
    // With no exchanges under way, the Run below would wait its full 60 s unless it were woken.
    std::thread waker([&exchanges] {
        std::this_thread::sleep_for(200ms);
        exchanges.Wake();
    });
    EXPECT_TRUE(exchanges.Run(60s).empty());
    const auto woken = Clock::now() - started;
    waker.join();
    // At least 150 ms shows the Run really waited until the wake-up came, rather than returning at
    // once.
    EXPECT_GE(woken, 150ms);
    EXPECT_LT(woken, 30s);

    // This wake-up comes before any Run, and it still ends the wait of the next Run.
    exchanges.Wake();
    started = Clock::now();
    EXPECT_TRUE(exchanges.Run(60s).empty());
    EXPECT_LT(Clock::now() - started, 30s);
}

}  // namespace
