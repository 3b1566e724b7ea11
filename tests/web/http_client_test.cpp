/*
 * Runs PerformHttp against local peers that play scripted Reply sequences, a tunnelling proxy and
 * a self-signed certificate. Each test builds an HttpRequest from GetFrom and checks the returned
 * HttpResponse together with the exact bytes each peer recorded. The file replaces the global
 * operator new and delete with versions that fail any allocation at or above a thread-local size.
 * That lets one test run out of memory for a reply while everything else allocates normally. The
 * reply limit and timeouts are process-wide settings, so HttpClientTest puts them back after every
 * test.
 */
#include "web/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/size_limits.h"
#include "tests/support/local_peer.h"
#include "tests/support/tunnel_proxy.h"

namespace {

// Allocations of this many bytes or more fail on this thread; 0: none fails. Lets a test run
// out of memory for a reply without filling the machine's.
thread_local std::size_t failAllocationsFrom = 0;

}  // namespace

// The program's operator new and delete, on malloc and free, failing as the thread asks. The
// compiler, seeing free inlined where new allocated, would take the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // The threshold is checked before malloc so that a large request fails even when the machine
    // has the memory. The throwing form reports failure with bad_alloc, and the nothrow form below
    // returns null instead.
    if (failAllocationsFrom != 0 && size >= failAllocationsFrom) throw std::bad_alloc();
    // A zero-byte request is raised to one byte, because malloc(0) may return null and operator
    // new must return a usable pointer.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failAllocationsFrom != 0 && size >= failAllocationsFrom) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
// Every form frees with free, since each replaced new above takes its memory from malloc.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using namespace std::chrono_literals;
using test_support::LocalPeer;
using test_support::Reply;
using test_support::Request;
using test_support::SelfSignedCertificate;
using test_support::TunnelProxy;

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

HttpRequest GetFrom(const LocalPeer& peer, const std::string& target = "/") {
    HttpRequest request;
    request.host = "127.0.0.1";
    request.port = peer.Port();
    request.target = target;
    request.agent = "agent/1";
    request.useCookieStore = false;
    return request;
}

class HttpClientTest : public ::testing::Test {
protected:
    // SetHttpTimeouts and SetHttpReplyLimit change later PerformHttp calls in the same process.
    // Each test therefore ends by restoring an empty timeout set and base::kMaxReplyBytes, whether
    // or not it changed them.
    void TearDown() override {
        SetHttpTimeouts({});
        SetHttpReplyLimit(base::kMaxReplyBytes);
    }
};

TEST_F(HttpClientTest, ReplyLimitIsTheSizeLimitsOne) {
    EXPECT_EQ(GetHttpReplyLimit(), base::kMaxReplyBytes);
    // 64 << 20 is 67,108,864 bytes, which is 64 MiB.
    EXPECT_EQ(base::kMaxReplyBytes, std::size_t{64} << 20);
}

// A body beyond the limit is given up as soon as its head announces it or its bytes pass the
// limit: the peer then stalls, and a client that read on would wait for the stall time-out.
TEST_F(HttpClientTest, ReplyOverTheLimitIsAbandonedAsItArrives) {
    constexpr std::size_t kLimit = 64 * 1024;
    SetHttpReplyLimit(kLimit);
    // The second value is the silence limit, as StallTimeOutCountsSilenceNotDuration shows. At 30
    // s it is far past the 10 s bound checked below, so a case passes only if the client gives up
    // before waiting on the stall.
    SetHttpTimeouts({5000ms, 30s});
    const std::string whole(kLimit, 'w');
    // The head holds the status line and one header line, and the extra CR LF is the blank line
    // that ends it.
    const auto head = [](const std::string& line) { return Reply::Head(200, {line}) + "\r\n"; };
    const auto chunk = [](const std::string& bytes) {
        char size[32];
        // A chunk starts with its size in hexadecimal. The 65,536-byte whole is announced as
        // "10000".
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return size + bytes + "\r\n";
    };
    const std::string chunked = "Transfer-Encoding: chunked";
    // 256 chunks of 64 KiB each make 16 MiB, 256 times the limit.
    std::vector<std::string> manyChunks(256, std::string(64 * 1024, 'c'));  // 16 MiB in all
    struct Case {
        const char* name;
        Reply reply;
        HttpVerb verb;
        HttpFailure failure;
        size_t bodySize;     // of a complete reply
        const char* detail;  // a part of it
    };
    // The limit is inclusive. A body of exactly 65,536 bytes, whether announced or made of a
    // 65,535-byte chunk plus a 1-byte chunk, completes. One byte more fails. A length too large
    // for a number is reported as 18446744073709551615, the largest 64-bit value, and does not
    // wrap to a small length. Without a length the body would run to the connection's end, and it
    // fails once 65,537 bytes have arrived. A HEAD's Content-Length describes a body that never
    // comes, so it is neither refused nor waited for.
    const Case cases[] = {
        {"length one byte over", Reply().Send(head("Content-Length: 65537")).Stall(), HttpVerb::Get,
         HttpFailure::TooLarge, 0, "announces a body of 65537 bytes"},
        {"length too long for a number",
         Reply().Send(head("Content-Length: 99999999999999999999999")).Stall(), HttpVerb::Get,
         HttpFailure::TooLarge, 0, "18446744073709551615 bytes, more than the limit of 65536"},
        {"length over the limit, body started",
         Reply().Send(head("Content-Length: 200000000") + "abc").Stall(), HttpVerb::Post,
         HttpFailure::TooLarge, 0, "announces a body of 200000000 bytes"},
        {"chunks growing past the limit",
         Reply().Send(head(chunked) + chunk(whole) + chunk("x")).Stall(), HttpVerb::Get,
         HttpFailure::TooLarge, 0, "grew past the limit of 65536 bytes"},
        {"no length, the connection's end unseen",
         Reply().Send(Reply::Head(200, {}) + "\r\n" + whole + "y").Stall(), HttpVerb::Get,
         HttpFailure::TooLarge, 0, "grew past the limit of 65536 bytes (65537"},
        {"sixteen megabytes in chunks", Reply::Chunked(200, manyChunks), HttpVerb::Get,
         HttpFailure::TooLarge, 0, "grew past the limit"},
        {"length of exactly the limit", Reply::Full(200, whole), HttpVerb::Get, HttpFailure::None,
         kLimit, ""},
        {"chunks of exactly the limit", Reply::Chunked(200, {whole.substr(1), "w"}), HttpVerb::Get,
         HttpFailure::None, kLimit, ""},
        {"a HEAD's length announces no body",
         Reply().Send(head("Content-Length: 200000000")).Stall(), HttpVerb::Head, HttpFailure::None,
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPeer peer({c.reply});
        HttpRequest request = GetFrom(peer);
        request.verb = c.verb;
        const std::string body = "a=1";
        // POST and HEAD carry the 3-byte body "a=1". The span points into body, which lives until
        // PerformHttp returns.
        if (c.verb != HttpVerb::Get) {
            request.body = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), 3);
        }
        const auto started = std::chrono::steady_clock::now();
        const std::optional<HttpResponse> response = PerformHttp(request);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(response);
        EXPECT_EQ(response->failure, c.failure) << response->detail;
        EXPECT_EQ(response->complete, c.failure == HttpFailure::None);
        EXPECT_EQ(response->status, 200);
        // A refused body leaves an empty body, and a status of 200 still comes from the head.
        EXPECT_EQ(response->body.size(), c.bodySize) << "nothing of a refused body is held";
        EXPECT_NE(response->detail.find(c.detail), std::string::npos) << response->detail;
        EXPECT_LT(took, 10s) << "it did not wait for the stalled rest";
    }
}

// Memory that runs out while a body grows fails that exchange with a reason; the process and
// the next exchange go on.
TEST_F(HttpClientTest, MemoryThatRunsOutFailsTheExchangeAlone) {
    // The body is 4 MiB and the allocation threshold is 512 KiB. The chunked case sends 1 MiB and
    // then 3 MiB, so the buffer fails as it grows. The Full case announces all 4 MiB in its
    // length, so room reserved for that length fails at once.
    const std::string large(4 << 20, 'm');
    struct Case {
        const char* name;
        Reply reply;
    };
    const Case cases[] = {
        {"growing without a length",
         Reply::Chunked(200, {large.substr(0, 1 << 20), large.substr(1 << 20)})},
        {"reserved for its length", Reply::Full(200, large)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer serves its replies in order. The small second reply shows that the client and
        // the process still work after the failed exchange.
        LocalPeer peer({c.reply, Reply::Full(200, "small")});
        failAllocationsFrom = 512 * 1024;
        const std::optional<HttpResponse> failed = PerformHttp(GetFrom(peer));
        // The threshold is cleared right after the call so that the checks and the next exchange
        // allocate normally.
        failAllocationsFrom = 0;
        ASSERT_TRUE(failed);
        EXPECT_FALSE(failed->complete);
        EXPECT_EQ(failed->failure, HttpFailure::Broken);
        EXPECT_NE(failed->detail.find("Out of memory"), std::string::npos) << failed->detail;
        EXPECT_TRUE(failed->body.empty());

        const std::optional<HttpResponse> next = PerformHttp(GetFrom(peer));
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->complete);
        EXPECT_EQ(AsString(next->body), "small");
    }
}

TEST_F(HttpClientTest, HeaderLinesGoOutInOrderAndNothingElse) {
    LocalPeer peer({Reply::Full(200, "ok")});
    HttpRequest request = GetFrom(peer, "/h");
    request.verb = HttpVerb::Post;
    const std::string body = "x=1";
    request.body = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    // Empty lines are skipped, a blank value is kept, and no Accept, Content-Type or Expect
    // of the library's own is added.
    request.headerText = "\r\nX-B: 2\r\n\r\nX-Empty:  \r\nX-A: 1\r\n";
    const std::optional<HttpResponse> response = PerformHttp(request);
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->complete);
    ASSERT_EQ(peer.RequestCount(), 1u);
    // Host and User-Agent come first, then the header lines in the order given. X-Empty loses its
    // trailing blanks. The client adds only Content-Length, 3 here, which it takes from the body.
    EXPECT_EQ(peer.Requests()[0].bytes,
              "POST /h HTTP/1.1\r\nHost: " + peer.Address() +
                  "\r\nUser-Agent: agent/1\r\nX-B: 2\r\nX-Empty:\r\nX-A: 1\r\n"
                  "Content-Length: 3\r\n\r\nx=1");
}

TEST_F(HttpClientTest, HeadIsTheFinalReplysWithoutInterimRepliesOrTrailers) {
    // The 100 Continue reply comes before the real one. The final head ends its lines with bare
    // LF, and its chunked body is followed by the trailer X-T.
    LocalPeer peer({Reply()
                        .Send("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n")
                        .Send("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\nTrailer: X-T\n\n")
                        .Send("3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n")
                        .Close()});
    const std::optional<HttpResponse> response = PerformHttp(GetFrom(peer));
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->complete);
    EXPECT_EQ(AsString(response->body), "abc");
    // Lines ended by a bare line feed come back ended by CR LF.
    EXPECT_EQ(response->head, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-T\r\n");
}

TEST_F(HttpClientTest, StallTimeOutCountsSilenceNotDuration) {
    // With a 600 ms silence limit, bodyTrickle runs about 2 s (10 gaps of 200 ms) and headLines
    // about 1.2 s (6 gaps). Neither ever falls silent for more than 200 ms, so both complete.
    SetHttpTimeouts({2000ms, 600ms});
    // Each reply but the silent one takes longer than the stall limit, but never falls silent
    // for it: a byte of the body or a whole head line every 200 ms.
    Reply bodyTrickle = Reply().Send(Reply::Head(200, {"Content-Length: 10"}) + "\r\n");
    for (int i = 0; i < 10; ++i) bodyTrickle.Pause(200ms).Send(std::to_string(i));
    bodyTrickle.Close();
    Reply headLines = Reply().Send("HTTP/1.1 200 OK\r\n");
    for (int i = 0; i < 5; ++i) headLines.Pause(200ms).Send("X-" + std::to_string(i) + ": 1\r\n");
    headLines.Pause(200ms).Send("Content-Length: 2\r\n\r\nok").Close();
    struct Case {
        const char* name;
        Reply reply;
        bool complete;
        const char* body;
    };
    const Case cases[] = {
        {"body trickles", bodyTrickle, true, "0123456789"},
        {"head lines trickle", headLines, true, "ok"},
        {"silent in mid-body",
         Reply().Send(Reply::Head(200, {"Content-Length: 10"}) + "\r\n01").Stall(), false, "01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPeer peer({c.reply});
        const auto started = std::chrono::steady_clock::now();
        const std::optional<HttpResponse> response = PerformHttp(GetFrom(peer));
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(response);
        EXPECT_EQ(response->complete, c.complete);
        EXPECT_EQ(response->failure, c.complete ? HttpFailure::None : HttpFailure::TimedOut);
        EXPECT_EQ(AsString(response->body), c.body);
        EXPECT_GE(took, 600ms);
        EXPECT_LT(took, 10s);
    }
}

TEST_F(HttpClientTest, RedirectsStopAtTheLimitAndAtOtherSchemes) {
    // Every request to this peer is redirected: /ftp to an ftp URL, and anything else to /again.
    LocalPeer loop([](const Request& request, size_t) {
        if (request.target == "/ftp") return Reply::Redirect(302, "ftp://127.0.0.1/file");
        return Reply::Redirect(302, "/again");
    });
    std::optional<HttpResponse> response = PerformHttp(GetFrom(loop, "/start"));
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->complete);
    EXPECT_EQ(response->head.substr(0, 18), "HTTP/1.1 302 Found");
    // The client follows kMaxRedirects redirects, so the peer sees one more request than that. The
    // last 302 is then returned as a complete reply.
    EXPECT_EQ(loop.RequestCount(), static_cast<size_t>(kMaxRedirects + 1));

    response = PerformHttp(GetFrom(loop, "/ftp"));
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->complete);
    // A Location with another scheme is not followed. The 302 itself comes back complete, with its
    // own body.
    EXPECT_EQ(AsString(response->body), "moved");
}

TEST_F(HttpClientTest, CredentialLinesStayWithTheFirstOrigin) {
    LocalPeer other({Reply::Full(200, "other")});
    LocalPeer peer({Reply::Redirect(302, other.Url("/landed"))});
    HttpRequest request = GetFrom(peer, "/from");
    // Names in any case, an empty value, and a continuation line that belongs to the cookie.
    request.headerText = "cookie: a=1\r\n b:2\r\nX-A: 1\r\nAUTHORIZATION;\r\nX-B: 2";
    const std::optional<HttpResponse> response = PerformHttp(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(AsString(response->body), "other");
    ASSERT_EQ(peer.RequestCount(), 1u);
    EXPECT_EQ(peer.Requests()[0].bytes, "GET /from HTTP/1.1\r\nHost: " + peer.Address() +
                                            "\r\nUser-Agent: agent/1\r\ncookie: a=1\r\n b:2\r\n"
                                            "X-A: 1\r\nAUTHORIZATION:\r\nX-B: 2\r\n\r\n");
    ASSERT_EQ(other.RequestCount(), 1u);
    // After a redirect to another origin, the cookie line, its continuation line and the
    // authorization line are gone. The other lines keep their order.
    EXPECT_EQ(other.Requests()[0].bytes, "GET /landed HTTP/1.1\r\nHost: " + other.Address() +
                                             "\r\nUser-Agent: agent/1\r\nX-A: 1\r\nX-B: 2\r\n\r\n");
}

TEST_F(HttpClientTest, StrayLineBreaksAreRefusedBeforeAnythingIsSent) {
    LocalPeer peer({Reply::Full(200, "ok")});
    struct Case {
        const char* name;
        void (*spoil)(HttpRequest&);
    };
    // Each case puts a CR or LF where it could start a new header line. CR LF pairs are allowed in
    // headerText, but a bare LF, or a CR at its end, is not.
    const Case cases[] = {
        {"line feed in the target", [](HttpRequest& r) { r.target = "/a\nX-Evil: 1"; }},
        {"carriage return in the target", [](HttpRequest& r) { r.target = "/a\rb"; }},
        {"CR LF in the host", [](HttpRequest& r) { r.host = "127.0.0.1\r\nX: 1"; }},
        {"line feed in the agent", [](HttpRequest& r) { r.agent = "a\nX-Evil: 1"; }},
        {"bare line feed in the header text", [](HttpRequest& r) { r.headerText = "A: 1\nB: 2"; }},
        {"bare carriage return ending the header text",
         [](HttpRequest& r) { r.headerText = "A: 1\r"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = GetFrom(peer);
        c.spoil(request);
        EXPECT_FALSE(PerformHttp(request).has_value());
    }
    // The refusal comes before connecting: PerformHttp gives no response at all, and the peer
    // never sees a connection.
    EXPECT_EQ(peer.ConnectionCount(), 0u);
}

class HttpClientTlsTest : public HttpClientTest {
protected:
    // Every TLS test needs the self-signed certificate, so an invalid one stops the test here.
    void SetUp() override { ASSERT_TRUE(certificate_.Valid()); }

    // Sets up a secure GET with a query in the target, trusting only the test certificate through
    // caFile.
    HttpRequest SecureGetFrom(const LocalPeer& peer) {
        HttpRequest request = GetFrom(peer, "/s?q=1");
        request.secure = true;
        request.caFile = certificate_.Identity().certificateFile;
        return request;
    }

    SelfSignedCertificate certificate_;
};

TEST_F(HttpClientTlsTest, TrustedCertificateCarriesTheExchange) {
    LocalPeer peer({Reply::Full(200, "secret")}, certificate_.Identity());
    const std::optional<HttpResponse> response = PerformHttp(SecureGetFrom(peer));
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->complete);
    EXPECT_EQ(AsString(response->body), "secret");
    ASSERT_EQ(peer.RequestCount(), 1u);
    // The request bytes are the same as over plain HTTP, because TLS changes nothing in the
    // request head.
    EXPECT_EQ(peer.Requests()[0].bytes,
              "GET /s?q=1 HTTP/1.1\r\nHost: " + peer.Address() + "\r\nUser-Agent: agent/1\r\n\r\n");
}

TEST_F(HttpClientTlsTest, HeadThroughATunnelReachesTheServer) {
    // The reply announces a body that a HEAD never gets; waiting for it would stall.
    const std::string head = Reply::Head(200, {"Content-Length: 9", "X-Server: 1"});
    // The peer sends a head announcing 9 bytes of body and then sends nothing more. Completion
    // therefore shows that the client expects no body after a HEAD.
    LocalPeer peer({Reply().Send(head + "\r\n")}, certificate_.Identity());
    TunnelProxy proxy;
    ASSERT_TRUE(proxy.Listening());
    // The loop runs once with no body and once with "a=1", showing that a HEAD's body is still
    // sent through the tunnel.
    for (const std::string body : {"", "a=1"}) {
        SCOPED_TRACE("body \"" + body + "\"");
        const size_t before = peer.RequestCount();
        HttpRequest request = SecureGetFrom(peer);
        request.verb = HttpVerb::Head;
        request.body = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
        request.proxy = proxy.Address();
        const std::optional<HttpResponse> response = PerformHttp(request);
        ASSERT_TRUE(response);
        EXPECT_TRUE(response->complete);
        // The server's head, not the proxy's answer to CONNECT.
        EXPECT_EQ(response->head, head);
        EXPECT_TRUE(response->body.empty());
        ASSERT_EQ(peer.RequestCount(), before + 1);
        const Request sent = peer.Requests().back();
        EXPECT_EQ(sent.method, "HEAD");
        EXPECT_EQ(sent.target, "/s?q=1");
        EXPECT_EQ(sent.body, body);
    }
    const std::vector<Request> connects = proxy.Requests();
    ASSERT_EQ(connects.size(), 2u);
    for (const Request& connect : connects) {
        EXPECT_EQ(connect.method, "CONNECT");
        // Each exchange opens its own tunnel with one CONNECT to the peer's address.
        EXPECT_EQ(connect.target, peer.Address());
    }
}

// A redirect is not followed when it would carry the request's body to another origin or give
// up TLS: the exchange fails with the redirect as its reason, and the target hears nothing.
TEST_F(HttpClientTlsTest, RedirectsThatWouldWeakenTheRequestAreRefused) {
    // Each landing echoes the method and body it received, so the cases can tell whether the body
    // survived the redirect.
    const auto landed = [](const Request& request, size_t) {
        return Reply::Full(200, "landed " + request.method + " " + request.body);
    };
    LocalPeer other(landed);
    LocalPeer peer([&other](const Request& request, size_t) {
        const std::string& t = request.target;
        if (t.starts_with("/307-other")) return Reply::Redirect(307, other.Url("/landed"));
        if (t.starts_with("/308-other")) return Reply::Redirect(308, other.Url("/landed"));
        if (t.starts_with("/307-host")) {
            // The same server under another name: only the host differs.
            return Reply::Redirect(
                307,
                "http://localhost:" + request.Header("Host").value_or("").substr(10) + "/landed");
        }
        if (t.starts_with("/307-here")) return Reply::Redirect(307, "/landed");
        if (t.starts_with("/308-here")) return Reply::Redirect(308, "/landed");
        if (t.starts_with("/302-other")) return Reply::Redirect(302, other.Url("/landed"));
        if (t.starts_with("/303-other")) return Reply::Redirect(303, other.Url("/landed"));
        return Reply::Full(200, "landed " + request.method + " " + request.body);
    });
    LocalPeer secure(
        [&other](const Request& request, size_t) {
            const std::string& t = request.target;
            if (t.starts_with("/302-plain")) return Reply::Redirect(302, other.Url("/landed"));
            if (t.starts_with("/307-plain")) return Reply::Redirect(307, other.Url("/landed"));
            if (t.starts_with("/302-same-port")) {
                // The redirect keeps the host and port but switches the scheme to http.
                return Reply::Redirect(302,
                                       "http://" + request.Header("Host").value_or("") + "/landed");
            }
            if (t.starts_with("/307-here")) return Reply::Redirect(307, "/landed");
            return Reply::Full(200, "landed " + request.method + " " + request.body);
        },
        certificate_.Identity());
    ASSERT_TRUE(secure.Listening());
    const std::string body = "str=article";
    struct Case {
        const char* name;
        const LocalPeer& from;
        const char* target;
        HttpVerb verb;
        std::string refused;  // the redirect's URL; empty: it is followed
        int status;           // of the final reply
        const char* reply;    // the final reply's body when followed
    };
    const std::string localhost = "http://localhost:" + std::to_string(peer.Port()) + "/landed";
    // A 307 or 308 that would carry a body to another origin is refused. That holds for another
    // port or another host name, and for a HEAD that has a body. The same redirects are followed
    // at the same origin, or when there is no body. A 302 or 303 turns a POST into a GET with no
    // body, which may go anywhere. Any move from https to http is refused, a GET and the same host
    // and port included.
    const Case cases[] = {
        {"307 to another port with a body", peer, "/307-other", HttpVerb::Post,
         other.Url("/landed"), 307, ""},
        {"308 to another port with a body", peer, "/308-other", HttpVerb::Post,
         other.Url("/landed"), 308, ""},
        {"307 to another host with a body", peer, "/307-host", HttpVerb::Post, localhost, 307, ""},
        {"307 of a HEAD's body to another port", peer, "/307-other", HttpVerb::Head,
         other.Url("/landed"), 307, ""},
        {"307 at the same origin keeps the body", peer, "/307-here", HttpVerb::Post, "", 200,
         "landed POST str=article"},
        {"308 at the same origin keeps the body", peer, "/308-here", HttpVerb::Post, "", 200,
         "landed POST str=article"},
        {"307 without a body goes anywhere", peer, "/307-other", HttpVerb::Get, "", 200,
         "landed GET "},
        {"302 drops the body and goes anywhere", peer, "/302-other", HttpVerb::Post, "", 200,
         "landed GET "},
        {"303 drops the body and goes anywhere", peer, "/303-other", HttpVerb::Post, "", 200,
         "landed GET "},
        {"https to http, GET", secure, "/302-plain", HttpVerb::Get, other.Url("/landed"), 302, ""},
        {"https to http, body", secure, "/307-plain", HttpVerb::Post, other.Url("/landed"), 307,
         ""},
        {"https to http on the same host and port", secure, "/302-same-port", HttpVerb::Get,
         "http://" + secure.Address() + "/landed", 302, ""},
        {"https at the same origin keeps the body", secure, "/307-here", HttpVerb::Post, "", 200,
         "landed POST str=article"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t otherBefore = other.RequestCount();
        const size_t fromBefore = c.from.RequestCount();
        HttpRequest request = GetFrom(c.from, c.target);
        // The secure peer's cases need TLS and the test certificate. A plain request to it would
        // not complete.
        if (&c.from == &secure) {
            request.secure = true;
            request.caFile = certificate_.Identity().certificateFile;
        }
        request.verb = c.verb;
        if (c.verb != HttpVerb::Get) {
            request.body =
                std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
        }
        const std::optional<HttpResponse> response = PerformHttp(request);
        ASSERT_TRUE(response);
        // The status is that of the last reply received. For a refused redirect, that is the
        // redirect's own status.
        EXPECT_EQ(response->status, c.status);
        if (c.refused.empty()) {
            EXPECT_TRUE(response->complete) << response->detail;
            EXPECT_EQ(AsString(response->body), c.reply);
            EXPECT_EQ(response->refusedRedirect, "");
            continue;
        }
        EXPECT_FALSE(response->complete);
        EXPECT_EQ(response->failure, HttpFailure::RedirectRefused);
        EXPECT_EQ(response->refusedRedirect, c.refused);
        EXPECT_NE(response->detail.find(c.refused), std::string::npos) << response->detail;
        EXPECT_TRUE(response->body.empty()) << "the redirect's own body is no reply";
        EXPECT_EQ(response->head.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status));
        EXPECT_EQ(other.RequestCount(), otherBefore) << "the target heard nothing";
        // The origin heard exactly one request, the one that drew the redirect.
        EXPECT_EQ(c.from.RequestCount(), fromBefore + 1);
    }
}

// A redirect's target is told in printable ASCII, whatever bytes its Location holds.
TEST_F(HttpClientTest, RefusedRedirectIsToldInPrintableAscii) {
    // The Location holds two non-ASCII bytes and a blank. The refused target shows each of them
    // percent-encoded, the blank as %20.
    LocalPeer peer({Reply::Redirect(307, "http://localhost:1/\xD6\xD0 x")});
    HttpRequest request = GetFrom(peer);
    request.verb = HttpVerb::Post;
    const std::optional<HttpResponse> response = PerformHttp(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->failure, HttpFailure::RedirectRefused);
    EXPECT_EQ(response->refusedRedirect, "http://localhost:1/%D6%D0%20x");
}

TEST_F(HttpClientTlsTest, HostNameIsVerified) {
    LocalPeer peer({Reply::Full(200, "secret")}, certificate_.Identity());
    HttpRequest request = SecureGetFrom(peer);
    // The certificate does not name localhost, so the exchange ends incomplete. The peer records
    // no request, which means the request head was never sent.
    request.host = "localhost";  // the certificate names 127.0.0.1 only
    const std::optional<HttpResponse> response = PerformHttp(request);
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->complete);
    EXPECT_EQ(peer.RequestCount(), 0u);
}

TEST_F(HttpClientTlsTest, HttpOnlyProxyLeavesSecureRequestsDirect) {
    LocalPeer peer({Reply::Full(200, "secret")}, certificate_.Identity());
    LocalPeer proxy({Reply::Full(200, "proxied")});
    HttpRequest request = SecureGetFrom(peer);
    // A proxy given as "http=" applies to plain requests only. The secure request goes straight to
    // the peer.
    request.proxy = "http=" + proxy.Address();
    std::optional<HttpResponse> response = PerformHttp(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(AsString(response->body), "secret");
    EXPECT_EQ(proxy.RequestCount(), 0u);

    // The same text sends a plain request through the proxy, and a plain proxy takes both.
    LocalPeer plain({Reply::Full(200, "direct")});
    HttpRequest plainRequest = GetFrom(plain);
    plainRequest.proxy = "http=" + proxy.Address();
    response = PerformHttp(plainRequest);
    ASSERT_TRUE(response);
    EXPECT_EQ(AsString(response->body), "proxied");

    // A proxy address with no scheme also takes secure requests, through CONNECT. This proxy is a
    // plain peer answering with a full reply, and the exchange does not complete.
    request.proxy = proxy.Address();
    response = PerformHttp(request);
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->complete);
    ASSERT_EQ(proxy.RequestCount(), 2u);
    EXPECT_EQ(proxy.Requests()[1].method, "CONNECT");
}

}  // namespace
