/*
 * Checks WebAccess, WebAccessOutcome and the helpers they rest on (ComposeHeaderText,
 * RequestAgent, ExtractCookies, ComposeWebRequest, WebOutcomeOf, WakeExchanges) against loopback
 * peers. Each LocalPeer plays a scripted or computed Reply and records every request's raw bytes.
 * The tests compare those bytes with heads built by RequestHead and DefaultLines, and they check
 * each out-parameter the call writes back or leaves alone. A TunnelProxy and a
 * SelfSignedCertificate cover HTTPS through a proxy and TLS failures. The cookie store, time-outs
 * and reply limit belong to the whole process, so the fixture resets them around every test.
 */
#include "web/web_access.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/size_limits.h"
#include "tests/support/local_peer.h"
#include "tests/support/tunnel_proxy.h"
#include "web/http_client.h"
#include "web/http_exchanges.h"

namespace {

using namespace std::chrono_literals;
using test_support::LocalPeer;
using test_support::Reply;
using test_support::Request;
using test_support::SelfSignedCertificate;
using test_support::TunnelProxy;

// Copies byte for byte, so embedded NULs and high bytes survive and binary bodies compare exactly.
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The inverse of AsString, used to seed body parameters from literals that may hold NULs.
Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The head that the client sends to the peer: request line, Host, the agent, the given lines.
std::string RequestHead(const std::string& requestLine, const LocalPeer& peer,
                        const std::vector<std::string>& lines,
                        const std::string& agent = DefaultUserAgent) {
    std::string head =
        requestLine + "\r\nHost: " + peer.Address() + "\r\nUser-Agent: " + agent + "\r\n";
    // Every line gets its CRLF here, so callers pass bare lines without line ends.
    for (const std::string& line : lines) head += line + "\r\n";
    // The final CRLF closes the head; tests append any expected body after it.
    return head + "\r\n";
}

// The default lines of a request to `url` without caller headers.
std::vector<std::string> DefaultLines(const std::string& url) {
    // The order matters because heads are compared byte for byte. Referer carries the whole URL,
    // query included, so the lines differ for each peer and path.
    return {"Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
            "Content-Type: application/x-www-form-urlencoded"};
}

// Every test starts with an empty process cookie store, the normal time-outs and reply limit.
class WebAccessTest : public ::testing::Test {
protected:
    // The store is shared by every thread of the process, so cookies left by an earlier test would
    // otherwise reach this test's peers.
    void SetUp() override { ClearHttpCookies(); }
    // Runs after each test even when expectations failed, so a short stall limit or a lowered
    // reply limit set by one test never reaches the next.
    void TearDown() override {
        SetHttpTimeouts({});
        SetHttpReplyLimit(base::kMaxReplyBytes);
        ClearHttpCookies();
    }
};

// The composed header text is handed back through the headers pointer for both verbs. It is then
// sent one line per header, after Host and User-Agent.
TEST_F(WebAccessTest, GetAndPostSendTheDefaultHeaderTextLineByLine) {
    LocalPeer peer({Reply::Full(200, "got it")});
    const std::string url = peer.Url("/api.php?x=1");

    Text headers;
    Bytes getBody = AsBytes("left alone");
    // For a GET the form "a=1" is not sent and the body parameter keeps its caller's value, as the
    // checks below show.
    EXPECT_EQ(AsString(WebAccess(url, kMethodGet, "a=1", std::nullopt, nullptr, &headers, nullptr,
                                 false, &getBody)),
              "got it");
    // The text joins lines with CRLF only between them, so it has no trailing line end; the sent
    // head adds that.
    const Text example1 = "Accept: */*\r\nReferer: " + url +
                          "\r\nAccept-Language: zh-cn\r\n"
                          "Content-Type: application/x-www-form-urlencoded";
    EXPECT_EQ(headers, example1);
    EXPECT_EQ(AsString(getBody), "left alone");

    Text postHeaders;
    EXPECT_EQ(AsString(WebAccess(url, kMethodPost, "str=abc&sign=0f", std::nullopt, nullptr,
                                 &postHeaders)),
              "got it");
    EXPECT_EQ(postHeaders, example1);

    const std::vector<Request> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The GET head has no Content-Length line and no body after the blank line.
    EXPECT_EQ(requests[0].bytes, RequestHead("GET /api.php?x=1 HTTP/1.1", peer, DefaultLines(url)));
    std::vector<std::string> postLines = DefaultLines(url);
    // 15 is the length of "str=abc&sign=0f": 7 bytes for "str=abc", 1 for "&", 7 for "sign=0f".
    postLines.push_back("Content-Length: 15");
    EXPECT_EQ(requests[1].bytes,
              RequestHead("POST /api.php?x=1 HTTP/1.1", peer, postLines) + "str=abc&sign=0f");
}

TEST_F(WebAccessTest, UploadHeaderTextWithEmptyLinesGoesOutWhole) {
    LocalPeer peer({Reply::Full(200, "{}")});
    const std::string url = peer.Url("/api.php");
    const std::string contentType =
        "Content-Type:multipart/form-data; boundary=----EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE";
    // Over 1 MiB, where the library would otherwise ask for "100 Continue" first.
    const std::string bodyText = "------EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE\r\n" +
                                 std::string(1200 * 1024, 'z') + std::string(1, '\0') + "end";

    // The caller's text ends in a blank line and uses "Content-Type:" with no space; it still
    // suppresses the default Content-Type.
    Text headers = contentType + "\r\n\r\n";
    Bytes body = AsBytes(bodyText);
    const Bytes reply =
        WebAccess(url, kMethodPost, Text(), std::nullopt, nullptr, &headers, nullptr, false, &body);
    EXPECT_EQ(AsString(reply), "{}");
    // Three CRLFs in a row: the caller's two, then the one that joins the appended defaults.
    // Without the default Content-Type, only three default lines follow.
    EXPECT_EQ(headers, contentType + "\r\n\r\n\r\nAccept: */*\r\nReferer: " + url +
                           "\r\nAccept-Language: zh-cn");
    // The body comes back unchanged, NUL byte and all, because it was sent as given rather than
    // replaced by the empty form.
    EXPECT_EQ(AsString(body), bodyText);

    const std::vector<Request> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The sent head skips the empty line kept in the returned text, and it has no Expect line
    // despite the 1.2 MiB body. Content-Length counts every byte of the body, the NUL included.
    EXPECT_EQ(requests[0].bytes,
              RequestHead("POST /api.php HTTP/1.1", peer,
                          {contentType, "Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
                           "Content-Length: " + std::to_string(bodyText.size())}) +
                  bodyText);
}

TEST_F(WebAccessTest, MethodDecidesVerbAndBody) {
    struct Case {
        const char* name;
        int method;
        const char* formData;
        const char* body;
        const char* requestLine;
        const char* sentBody;  // nullptr: no body and no Content-Length
        const char* bodyAfter;
    };
    // Any method other than POST and HEAD reads as GET: no body is sent and the body parameter is
    // left as it was. POST and HEAD send the body when it is not empty and the form otherwise, and
    // write what they sent back into body. For example, POST with form "a=1" and an empty body
    // sends Content-Length: 3 and ends with body "a=1".
    const Case cases[] = {
        {"out of range above reads as GET", 7, "a=1", "", "GET", nullptr, ""},
        {"negative reads as GET", -1, "a=1", "kept", "GET", nullptr, "kept"},
        {"POST sends the form when the body is empty", kMethodPost, "a=1", "", "POST", "a=1",
         "a=1"},
        {"POST prefers the body to the form", kMethodPost, "a=1", "b=2", "POST", "b=2", "b=2"},
        {"POST with neither sends an empty body", kMethodPost, "", "", "POST", "", ""},
        {"HEAD sends the form like a POST", kMethodHead, "a=1", "", "HEAD", "a=1", "a=1"},
        {"HEAD prefers the body like a POST", kMethodHead, "a=1", "b=2", "HEAD", "b=2", "b=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The HEAD reply announces a body that never comes; waiting for it would stall.
        LocalPeer peer({Reply().Send(Reply::Head(200, {"Content-Length: 9"}) + "\r\n" +
                                     (std::string(c.requestLine) == "HEAD" ? "" : "123456789"))});
        const std::string url = peer.Url("/m");
        Bytes body = AsBytes(c.body);
        Text returnedHeaders;
        const Bytes reply = WebAccess(url, c.method, c.formData, std::nullopt, nullptr, nullptr,
                                      &returnedHeaders, false, &body);
        EXPECT_EQ(AsString(reply), std::string(c.requestLine) == "HEAD" ? "" : "123456789");
        // The returned head ends in the last header's CRLF and leaves out the blank line; it is
        // the same for every method.
        EXPECT_EQ(returnedHeaders, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n");
        EXPECT_EQ(AsString(body), c.bodyAfter);
        const std::vector<Request> requests = peer.Requests();
        ASSERT_EQ(requests.size(), 1u);
        std::vector<std::string> lines = DefaultLines(url);
        // strlen gives the expected Content-Length. An empty sentBody still yields
        // "Content-Length: 0", which is how POST with neither form nor body goes out.
        if (c.sentBody) lines.push_back("Content-Length: " + std::to_string(strlen(c.sentBody)));
        EXPECT_EQ(requests[0].bytes,
                  RequestHead(std::string(c.requestLine) + " /m HTTP/1.1", peer, lines) +
                      (c.sentBody ? c.sentBody : ""));
    }
}

// Dot segments, a bad percent escape, a space, raw high bytes and a fragment all reach the server
// in the request target unchanged; nothing is normalised or escaped.
TEST_F(WebAccessTest, ObjectNameGoesOutAsItStands) {
    LocalPeer peer({Reply::Full(200, "ok")});
    const std::string url = peer.Url("/a/./b/../c%zz d/\xD6\xD0?q=1&r=%41#frag");
    EXPECT_EQ(AsString(WebAccess(url)), "ok");
    ASSERT_EQ(peer.RequestCount(), 1u);
    EXPECT_EQ(peer.Requests()[0].target, "/a/./b/../c%zz d/\xD6\xD0?q=1&r=%41#frag");
}

TEST_F(WebAccessTest, ComposesHeaderText) {
    struct Case {
        const char* name;
        const char* headers;
        const char* cookies;
        const char* composed;  // "URL" stands for the request URL
    };
    // The table pins the rules that decide when a default is added. A default line is left out
    // once its exact name and colon occur anywhere in the caller's text: lower-case "accept:" does
    // not count, while "Referer:" inside another header's value does. A bare cookie string gets a
    // "Cookie: " prefix, and one that already has it is kept. A trailing CRLF in the caller's text
    // leaves an empty line before the defaults.
    const Case cases[] = {
        {"no caller headers", "", "",
         "Accept: */*\r\nReferer: URL\r\nAccept-Language: zh-cn\r\n"
         "Content-Type: application/x-www-form-urlencoded"},
        {"lower-case accept does not count", "accept: text/html", "",
         "accept: text/html\r\nAccept: */*\r\nReferer: URL\r\nAccept-Language: zh-cn\r\n"
         "Content-Type: application/x-www-form-urlencoded"},
        {"caller's Content-Type suppresses the default", "Content-Type: text/xml", "",
         "Content-Type: text/xml\r\nAccept: */*\r\nReferer: URL\r\nAccept-Language: zh-cn"},
        {"caller's lines suppress every default",
         "Accept: a\r\nReferer: r\r\nAccept-Language: "
         "en\r\nContent-Type: t",
         "", "Accept: a\r\nReferer: r\r\nAccept-Language: en\r\nContent-Type: t"},
        {"a name anywhere in the text counts", "X-Note: Referer: none", "",
         "X-Note: Referer: none\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
         "Content-Type: application/x-www-form-urlencoded"},
        {"cookies become a cookie line", "", "a=1",
         "Accept: */*\r\nReferer: URL\r\nAccept-Language: zh-cn\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nCookie: a=1"},
        {"a complete cookie line stands as it is", "", "Cookie: a=1",
         "Accept: */*\r\nReferer: URL\r\nAccept-Language: zh-cn\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nCookie: a=1"},
        {"a text ending in CRLF leaves an empty line", "X-A: 1\r\n", "",
         "X-A: 1\r\n\r\nAccept: */*\r\nReferer: URL\r\nAccept-Language: zh-cn\r\n"
         "Content-Type: application/x-www-form-urlencoded"},
    };
    const Text url = "http://myhost/p?q=1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = c.composed;
        // Only the first "URL" is replaced; each case holds at most one.
        const size_t at = expected.find("URL");
        if (at != std::string::npos) expected.replace(at, 3, url);
        EXPECT_EQ(ComposeHeaderText(url, c.headers, c.cookies), expected);
    }
}

TEST_F(WebAccessTest, AgentComesFromTheCallersHeaders) {
    struct Case {
        const char* headers;
        const char* agent;
    };
    // Without a "User-Agent:" line the default agent is used. With one, the value is trimmed of
    // surrounding spaces and ends at its line's CRLF, so "  MyAgent/1.0 " gives "MyAgent/1.0". A
    // lower-case name falls back to the value after the first colon of the whole text. For "X-A:
    // first\r\nuser-agent: MyAgent/1.0" that runs from "first" to the end.
    const Case cases[] = {
        {"", "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"},
        {"X-A: 1", "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"},
        {"User-Agent: MyAgent/1.0", "MyAgent/1.0"},
        {"X-A: 1\r\nUser-Agent:  MyAgent/1.0 \r\nX-B: 2", "MyAgent/1.0"},
        // A name in another case is found but not cut: the first header value stands in.
        {"user-agent: MyAgent/1.0", "MyAgent/1.0"},
        {"X-A: first\r\nuser-agent: MyAgent/1.0", "first\r\nuser-agent: MyAgent/1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        EXPECT_EQ(RequestAgent(c.headers), c.agent);
    }
}

TEST_F(WebAccessTest, CallersAgentLineIsTheOnlyAgentSent) {
    // In the last, the cut counts case and misses "user-agent:", and its fallback (the value
    // after the first colon of the whole text) holds a line break; it never goes out.
    for (const std::string line :
         {"User-Agent: MyAgent/1.0", "user-agent: MyAgent/1.0", "X-A: 1\r\nuser-agent: Foo/2"}) {
        SCOPED_TRACE(line);
        LocalPeer peer({Reply::Full(200, "ok")});
        const std::string url = peer.Url("/");
        Text headers = line;
        EXPECT_EQ(AsString(WebAccess(url, kMethodGet, Text(), std::nullopt, nullptr, &headers)),
                  "ok");
        ASSERT_EQ(peer.RequestCount(), 1u);
        // The client sends no User-Agent line of its own here. The caller's line, in whatever case
        // it came, is the only agent line, and it keeps its place at the head of the caller's
        // text.
        EXPECT_EQ(peer.Requests()[0].bytes,
                  "GET / HTTP/1.1\r\nHost: " + peer.Address() + "\r\n" + line +
                      "\r\nAccept: */*\r\nReferer: " + url +
                      "\r\nAccept-Language: zh-cn\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\n\r\n");
    }
}

TEST_F(WebAccessTest, AgentLineThatTheCutMissesNamesTheAgentOfTheConnect) {
    // A tunnelling proxy sees the caller's agent in the CONNECT, as the server would.
    SelfSignedCertificate certificate;
    ASSERT_TRUE(certificate.Valid());
    LocalPeer secure({Reply::Full(200, "secret")}, certificate.Identity());
    TunnelProxy tunnel;
    // The first call carries no header text, so its CONNECT shows the default agent. The results
    // of both calls are ignored: the server's certificate is not trusted, and only what the tunnel
    // saw is checked.
    WebAccess(secure.Url("/"), kMethodGet, Text(), std::nullopt, nullptr, nullptr, nullptr, false,
              nullptr, tunnel.Address());
    Text headers = "X-A: 1\r\nuser-agent: Foo/2";
    WebAccess(secure.Url("/"), kMethodGet, Text(), std::nullopt, nullptr, &headers, nullptr, false,
              nullptr, tunnel.Address());
    const std::vector<Request> connects = tunnel.Requests();
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0].Header("User-Agent"), DefaultUserAgent);
    // The second CONNECT names "Foo/2", the value of the caller's lower-case line, not the
    // multi-line value RequestAgent would give for this text.
    EXPECT_EQ(connects[1].Header("User-Agent"), "Foo/2");

    // Without a line of that name the fallback is the agent that goes out, and its line
    // break would split the request: that is still refused before anything is sent.
    LocalPeer untouched({Reply::Full(200, "ok")});
    Text noAgentLine = "X-A: 1\r\nX-Note: user-agent: b";
    EXPECT_TRUE(
        WebAccess(untouched.Url("/"), kMethodGet, Text(), std::nullopt, nullptr, &noAgentLine)
            .empty());
    // The call is refused before the header text is composed, so the caller's text comes back
    // unchanged and no connection is made.
    EXPECT_EQ(noAgentLine, "X-A: 1\r\nX-Note: user-agent: b");
    EXPECT_EQ(untouched.ConnectionCount(), 0u);
}

TEST_F(WebAccessTest, ReturnsFinalHeadAndItsCookies) {
    LocalPeer peer({Reply::Full(
        200, "body",
        {"Set-Cookie: sid=7; path=/", "SET-COOKIE: lang=cn", "set-cookie: x = 1 ; HttpOnly"})});
    Text returnedCookies, returnedHeaders;
    EXPECT_EQ(AsString(WebAccess(peer.Url("/"), kMethodGet, Text(), Text(), &returnedCookies,
                                 nullptr, &returnedHeaders)),
              "body");
    // Pairs are joined with "; " in the order the head gave them. Everything from each pair's
    // first ";" on is dropped and the ends are trimmed, so " x = 1 ; HttpOnly" becomes "x = 1".
    EXPECT_EQ(returnedCookies, "sid=7; lang=cn; x = 1");
    // The returned head spells all three names as "Set-Cookie". It also holds Content-Length: 4
    // and Connection: close, which the test did not list.
    EXPECT_EQ(returnedHeaders,
              "HTTP/1.1 200 OK\r\nSet-Cookie: sid=7; path=/\r\nSet-Cookie: lang=cn\r\n"
              "Set-Cookie: x = 1 ; HttpOnly\r\nContent-Length: 4\r\nConnection: close\r\n");
}

TEST_F(WebAccessTest, ExtractsCookiesFromHead) {
    struct Case {
        const char* name;
        const char* head;
        const char* cookies;
    };
    // Worked cases: "X-Set-Cookie: c=3" yields "X- c=3", so only the name and its colon are cut
    // from the line. "Set-Cookie a=1; path=/", lacking the colon, yields an empty entry and so the
    // leading "; " before "b=2". Repeats are kept, and "X: y" between them is skipped.
    const Case cases[] = {
        {"no Set-Cookie", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", ""},
        {"empty head", "", ""},
        {"attributes dropped, order and repeats kept",
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nX: y\r\nSet-Cookie: a=2;x\r\n", "a=1; a=2"},
        {"no colon but a semicolon gives an empty value",
         "HTTP/1.1 200 OK\r\nSet-Cookie a=1; path=/\r\nSet-Cookie: b=2\r\n", "; b=2"},
        {"the name anywhere in a line counts", "HTTP/1.1 200 OK\r\nX-Set-Cookie: c=3\r\n",
         "X- c=3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExtractCookies(c.head), c.cookies);
    }
}

TEST_F(WebAccessTest, HeadLongerThan4999BytesComesBackWhole) {
    const std::string big(6000, 'v');
    // The 6000-byte value runs well past 4999 bytes, and the Set-Cookie line after it must still
    // be reached.
    LocalPeer peer({Reply::Full(200, "ok", {"X-Big: " + big, "Set-Cookie: k=v; path=/"})});
    Text returnedCookies, returnedHeaders;
    EXPECT_EQ(AsString(WebAccess(peer.Url("/"), kMethodGet, Text(), std::nullopt, &returnedCookies,
                                 nullptr, &returnedHeaders)),
              "ok");
    EXPECT_EQ(returnedHeaders, "HTTP/1.1 200 OK\r\nX-Big: " + big +
                                   "\r\nSet-Cookie: k=v; path=/\r\nContent-Length: 2\r\n"
                                   "Connection: close\r\n");
    EXPECT_EQ(returnedCookies, "k=v");
}

TEST_F(WebAccessTest, CookieStoreIsSharedUnlessCookiesAreSupplied) {
    // Index 0 is the first request the peer serves, whatever its path; later requests echo their
    // Cookie header, or "none" when there is none.
    LocalPeer peer([](const Request& request, size_t index) {
        if (index == 0) return Reply::Full(200, "set", {"Set-Cookie: sid=7; path=/"});
        if (request.target == "/other") return Reply::Full(200, "", {"Set-Cookie: other=1"});
        return Reply::Full(200, request.Header("Cookie").value_or("none"));
    });
    EXPECT_EQ(AsString(WebAccess(peer.Url("/login"))), "set");
    // Stored cookies go out with later requests, on this thread and on others.
    EXPECT_EQ(AsString(WebAccess(peer.Url("/a"))), "sid=7");
    std::string fromThread;
    // The thread is joined at once, so the store is read from another thread but not at the same
    // time as this one.
    std::thread([&] { fromThread = AsString(WebAccess(peer.Url("/b"))); }).join();
    EXPECT_EQ(fromThread, "sid=7");
    // Supplied cookies, even empty, keep the request away from the store both ways.
    EXPECT_EQ(AsString(WebAccess(peer.Url("/c"), kMethodGet, Text(), Text())), "none");
    EXPECT_EQ(AsString(WebAccess(peer.Url("/d"), kMethodGet, Text(), Text("a=1"))), "a=1");
    // Supplied cookies also keep the reply's Set-Cookie out of the store: "other=1" never shows up
    // in the request to /e.
    EXPECT_EQ(AsString(WebAccess(peer.Url("/other"), kMethodGet, Text(), Text())), "");
    EXPECT_EQ(AsString(WebAccess(peer.Url("/e"))), "sid=7");

    const std::vector<Request> requests = peer.Requests();
    // Seven requests in order: /login, /a, /b, /c, /d, /other and /e, so index 4 is /d.
    ASSERT_EQ(requests.size(), 7u);
    const std::string url = peer.Url("/d");
    std::vector<std::string> lines = DefaultLines(url);
    lines.push_back("Cookie: a=1");
    // The supplied "a=1" goes out as a Cookie line after the default lines, and the stored sid=7
    // is left out.
    EXPECT_EQ(requests[4].bytes, RequestHead("GET /d HTTP/1.1", peer, lines));
}

TEST_F(WebAccessTest, CookiesSetOnOneThreadReachAnother) {
    LocalPeer peer([](const Request& request, size_t) {
        if (request.target == "/set") return Reply::Full(200, "", {"Set-Cookie: t=1"});
        return Reply::Full(200, request.Header("Cookie").value_or("none"));
    });
    // Both threads are joined one after the other, so the cookie is stored before the second
    // request is composed.
    std::thread([&] { WebAccess(peer.Url("/set")); }).join();
    std::string seen;
    std::thread([&] { seen = AsString(WebAccess(peer.Url("/get"))); }).join();
    EXPECT_EQ(seen, "t=1");
}

TEST_F(WebAccessTest, FollowsRedirectsUnlessTold) {
    LocalPeer target([](const Request& request, size_t) {
        return Reply::Full(200,
                           "target " + request.method + " " + request.target + " " + request.body);
    });
    LocalPeer peer([&target](const Request& request, size_t) {
        if (request.target == "/relative") return Reply::Redirect(302, "/final?x=1");
        if (request.target == "/absolute") return Reply::Redirect(301, target.Url("/there"));
        if (request.target == "/see-other") return Reply::Redirect(303, target.Url("/so"));
        if (request.target == "/temporary") return Reply::Redirect(307, target.Url("/keep"));
        if (request.target == "/temporary-here") return Reply::Redirect(307, "/keep");
        return Reply::Full(200,
                           "final " + request.method + " " + request.target + " " + request.body,
                           {"X-Final: 1"});
    });
    struct Case {
        const char* name;
        const char* path;
        int method;
        bool noRedirect;
        const char* reply;
        const char* statusLine;
    };
    // 301 and 302 go on as GET, and so does 303. A POST turned into GET sends no body, which
    // leaves the trailing space after the target. 307 keeps the verb and the form body on the same
    // server. A 307 POST to another server fails and hands back the 307 head with no body. With
    // noRedirect the redirect reply itself is the result.
    const Case cases[] = {
        {"302 to another path", "/relative", kMethodGet, false, "final GET /final?x=1 ",
         "HTTP/1.1 200 OK"},
        {"301 to another server", "/absolute", kMethodGet, false, "target GET /there ",
         "HTTP/1.1 200 OK"},
        {"302 turns a POST into a GET", "/relative", kMethodPost, false, "final GET /final?x=1 ",
         "HTTP/1.1 200 OK"},
        {"303 turns a POST into a GET", "/see-other", kMethodPost, false, "target GET /so ",
         "HTTP/1.1 200 OK"},
        {"307 keeps POST and body", "/temporary-here", kMethodPost, false, "final POST /keep f=1",
         "HTTP/1.1 200 OK"},
        {"307 keeps a GET without a body", "/temporary", kMethodGet, false, "target GET /keep ",
         "HTTP/1.1 200 OK"},
        {"307 would take the body to another server: the exchange fails", "/temporary", kMethodPost,
         false, "", "HTTP/1.1 307 Temporary Redirect"},
        {"noRedirect returns the redirect itself", "/relative", kMethodGet, true, "moved",
         "HTTP/1.1 302 Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Text returnedHeaders;
        // The form "f=1" rides along on every case; the GET cases show it is never sent.
        const Bytes reply = WebAccess(peer.Url(c.path), c.method, "f=1", std::nullopt, nullptr,
                                      nullptr, &returnedHeaders, c.noRedirect);
        EXPECT_EQ(AsString(reply), c.reply);
        // Only the final reply's head, from its own status line on.
        EXPECT_EQ(returnedHeaders.substr(0, returnedHeaders.find("\r\n")), c.statusLine);
        // No "HTTP/" after position 0 means the heads of earlier hops were dropped, not joined.
        EXPECT_EQ(returnedHeaders.find("HTTP/", 1), std::string::npos);
    }
}

TEST_F(WebAccessTest, RedirectsKeepTheHeaderText) {
    LocalPeer peer([](const Request& request, size_t) {
        if (request.target == "/from") return Reply::Redirect(302, "/to");
        return Reply::Full(200, "ok");
    });
    const std::string url = peer.Url("/from");
    EXPECT_EQ(AsString(WebAccess(url)), "ok");
    const std::vector<Request> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second hop sends the same composed lines, Referer still naming the first URL rather than
    // /to.
    EXPECT_EQ(requests[1].bytes, RequestHead("GET /to HTTP/1.1", peer, DefaultLines(url)));
}

TEST_F(WebAccessTest, RedirectToAnotherHostLeavesTheCallersCredentialsBehind) {
    LocalPeer other([](const Request&, size_t) { return Reply::Full(200, "other"); });
    LocalPeer peer([&other](const Request& request, size_t) {
        if (request.target == "/same") return Reply::Redirect(302, "/landed");
        if (request.target == "/port") return Reply::Redirect(307, other.Url("/landed"));
        if (request.target == "/host") {
            // The same server under another name: only the host differs.
            const std::string port = request.Header("Host").value_or("").substr(10);
            return Reply::Redirect(302, "http://localhost:" + port + "/landed");
        }
        if (request.target == "/store") {
            return Reply::Full(302, "moved",
                               {"Location: " + other.Url("/stored"), "Set-Cookie: s=1; path=/"});
        }
        return Reply::Full(200, "here");
    });
    const std::string authorization = "Authorization: Basic dXNlcjpwYXNz";
    struct Case {
        const char* name;
        const char* from;
        const LocalPeer& landsOn;
        std::string host;  // of the landing request
        bool withCredentials;
    };
    // Only the first case keeps scheme, host and port, so it alone carries the credentials on to
    // the landing request.
    const Case cases[] = {
        {"same scheme, host and port", "/same", peer, peer.Address(), true},
        {"another port", "/port", other, other.Address(), false},
        {"another host", "/host", peer, "localhost:" + std::to_string(peer.Port()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Text headers = authorization + "\r\nX-Keep: 1";
        const Bytes body =
            WebAccess(peer.Url(c.from), kMethodGet, Text(), Text("a=1"), nullptr, &headers);
        // landsOn is a reference, so comparing addresses tells which peer served the last hop.
        EXPECT_EQ(AsString(body), &c.landsOn == &peer ? "here" : "other");
        // The landing head keeps the default agent and X-Keep in every case. The Authorization
        // line is kept only on the same origin, and the supplied Cookie line likewise. The default
        // lines keep the Referer of the first URL.
        std::string expected = "GET /landed HTTP/1.1\r\nHost: " + c.host +
                               "\r\nUser-Agent: " + DefaultUserAgent + "\r\n";
        if (c.withCredentials) expected += authorization + "\r\n";
        expected += "X-Keep: 1\r\n";
        for (const std::string& line : DefaultLines(peer.Url(c.from))) expected += line + "\r\n";
        if (c.withCredentials) expected += "Cookie: a=1\r\n";
        EXPECT_EQ(c.landsOn.Requests().back().bytes, expected + "\r\n");
    }
    // The first request carried them each time.
    for (const Request& request : peer.Requests()) {
        // Only the first hops are checked; the landing requests were checked in the loop above.
        if (request.target == "/landed") continue;
        EXPECT_EQ(request.Header("Authorization"), "Basic dXNlcjpwYXNz");
        EXPECT_EQ(request.Header("Cookie"), "a=1");
    }

    // Cookies of the process's store follow their own rules: a cookie of 127.0.0.1 goes to
    // every port of it, while the caller's own cookie line stays behind.
    Text headers = "Cookie: c=3\r\n" + authorization;
    EXPECT_EQ(AsString(WebAccess(peer.Url("/store"), kMethodGet, Text(), std::nullopt, nullptr,
                                 &headers)),
              "other");
    const Request stored = other.Requests().back();
    EXPECT_EQ(stored.target, "/stored");
    EXPECT_EQ(stored.Header("Cookie"), "s=1");
    EXPECT_EQ(stored.bytes.find("c=3"), std::string::npos);
    EXPECT_EQ(stored.Header("Authorization"), std::nullopt);
}

TEST_F(WebAccessTest, ReadsBodiesWholeHoweverTheyArrive) {
    std::string large(5 * 1000 * 1000, '\0');
    // The i * 7 + i / 251 pattern wraps in char, so the 5 MB body holds every byte value including
    // NULs. A read that stops early or shifts data would not match.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
    std::string medium(2500, 'm');
    // A NUL in the middle of the 2500-byte body shows that reads are not cut at a zero byte.
    medium[1023] = '\0';
    std::vector<std::string> pieces;
    // 5,000,000 bytes in 70001-byte pieces gives 71 full chunks and a last one of 29,929 bytes.
    for (size_t at = 0; at < large.size(); at += 70001) pieces.push_back(large.substr(at, 70001));

    struct Case {
        const char* name;
        Reply reply;
        // A reference, so the 5 MB strings are not copied into each case; the local empty string
        // gives the "no body" case something to bind to.
        const std::string& body;
    };
    Reply trickled = Reply().Send(Reply::Head(200, {"Content-Length: 2500"}) + "\r\n");
    for (size_t at = 0; at < medium.size(); at += 999) {
        // Slices of 999, 999 and 502 bytes, each followed by a 5 ms pause, so the body arrives in
        // several reads.
        trickled.Send(medium.substr(at, 999)).Pause(5ms);
    }
    trickled.Close();
    const std::string empty;
    // Without a length the body ends where the server closes.
    const Reply untilClose =
        Reply().Send(Reply::Head(200, {"Connection: close"}) + "\r\n" + medium).Close();
    const Case cases[] = {
        {"5 MB with a length", Reply::Full(200, large), large},
        {"5 MB in chunks", Reply::Chunked(200, pieces), large},
        {"2500 bytes in pieces with pauses", trickled, medium},
        {"2500 bytes until the close", untilClose, medium},
        {"no body", Reply::Full(204, ""), empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPeer peer({c.reply});
        const Bytes body = WebAccess(peer.Url("/"));
        EXPECT_EQ(body.size(), c.body.size());
        // Comparing inside EXPECT_TRUE keeps a failure from printing two 5 MB strings.
        EXPECT_TRUE(AsString(body) == c.body);
    }
}

TEST_F(WebAccessTest, BrokenExchangesReturnNothing) {
    // The 500 ms second value is what ends the stall cases, well within the 10 s bound checked
    // below.
    SetHttpTimeouts({2000ms, 500ms});
    const std::string head = Reply::Head(200, {"Content-Length: 100", "Set-Cookie: s=1"});
    struct Case {
        const char* name;
        Reply reply;
        const char* returnedHeaders;
    };
    const Case cases[] = {
        // A body cut short is no reply, although its head arrived.
        {"reset in mid-body", Reply().Send(head + "\r\n" + std::string(40, 'x')).Reset(),
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nSet-Cookie: s=1\r\n"},
        {"close in mid-body", Reply().Send(head + "\r\n" + std::string(40, 'x')).Close(),
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nSet-Cookie: s=1\r\n"},
        {"chunked body cut short",
         Reply()
             .Send(Reply::Head(200, {"Transfer-Encoding: chunked", "Set-Cookie: s=1"}) +
                   "\r\n4\r\nabcd\r\n")
             .Close(),
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nSet-Cookie: s=1\r\n"},
        {"stall in mid-body", Reply().Send(head + "\r\n" + std::string(40, 'x')).Stall(),
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nSet-Cookie: s=1\r\n"},
        // No head at all: the head comes back empty rather than as blanks.
        {"stall before the head", Reply().Stall(), ""},
        {"close before the head", Reply().Close(), ""},
        {"reset before the head", Reply().Reset(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPeer peer({c.reply});
        Text headers = "X-A: 1";
        Text returnedHeaders = "stale", returnedCookies = "stale";
        const auto started = std::chrono::steady_clock::now();
        const Bytes body = WebAccess(peer.Url("/"), kMethodGet, Text(), std::nullopt,
                                     &returnedCookies, &headers, &returnedHeaders);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_TRUE(body.empty());
        // When the head arrived it is still handed back, although the body failed; with no head
        // the stale text is cleared to empty.
        EXPECT_EQ(returnedHeaders, c.returnedHeaders);
        // Cookies follow the head: "s=1" whenever the head came, empty otherwise, keyed on whether
        // the expected head is empty.
        EXPECT_EQ(returnedCookies, c.returnedHeaders[0] == '\0' ? "" : "s=1");
        // The request went out, so the header text was composed and handed back.
        EXPECT_EQ(headers.substr(0, 20), "X-A: 1\r\nAccept: */*\r");
    }
}

TEST_F(WebAccessTest, RefusedConnectionReturnsNothing) {
    const int port = test_support::UnusedLoopbackPort();
    Text returnedHeaders = "stale", returnedCookies = "stale";
    const Bytes body = WebAccess("http://127.0.0.1:" + std::to_string(port) + "/", kMethodPost,
                                 "a=1", std::nullopt, &returnedCookies, nullptr, &returnedHeaders);
    EXPECT_TRUE(body.empty());
    // Both stale out-parameters are cleared rather than left alone when the connection fails.
    EXPECT_EQ(returnedHeaders, "");
    EXPECT_EQ(returnedCookies, "");
    // An empty URL gives an empty body as well.
    EXPECT_TRUE(WebAccess("").empty());
}

TEST_F(WebAccessTest, UrlThatWouldSplitTheRequestIsRefused) {
    LocalPeer peer({Reply::Full(200, "ok")});
    Text headers = "X-A: 1", returnedHeaders = "stale";
    Bytes body;
    // The URL also goes into the Referer line, where its line break would start a new line.
    for (const std::string& url : {peer.Url("/a\r\nX-Injected: 1"),
                                   "X-Injected: 1\r\n" + peer.Url("/a"), peer.Url("/a\n")}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(WebAccess(url, kMethodPost, "a=1", std::nullopt, nullptr, &headers,
                              &returnedHeaders, false, &body)
                        .empty());
    }
    // Refused before anything was sent: every parameter stays as the caller had it.
    EXPECT_EQ(headers, "X-A: 1");
    EXPECT_EQ(returnedHeaders, "stale");
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(peer.ConnectionCount(), 0u);
}

TEST_F(WebAccessTest, ErrorStatusBodiesAreReplies) {
    LocalPeer peer({Reply::Full(404, "missing")});
    Text returnedHeaders;
    EXPECT_EQ(AsString(WebAccess(peer.Url("/x"), kMethodGet, Text(), std::nullopt, nullptr, nullptr,
                                 &returnedHeaders)),
              "missing");
    // 22 bytes cover the status line "HTTP/1.1 404 Not Found".
    EXPECT_EQ(returnedHeaders.substr(0, 22), "HTTP/1.1 404 Not Found");
}

TEST_F(WebAccessTest, ProxyServesHttpRequests) {
    LocalPeer server({Reply::Full(200, "direct")});
    LocalPeer proxy({Reply::Full(200, "proxied")});
    const std::string url = server.Url("/p?q=1");
    // With a proxy address, a plain HTTP request goes to the proxy alone and the server is never
    // contacted.
    EXPECT_EQ(AsString(WebAccess(url, kMethodPost, "a=1", std::nullopt, nullptr, nullptr, nullptr,
                                 false, nullptr, proxy.Address())),
              "proxied");
    EXPECT_EQ(server.RequestCount(), 0u);
    ASSERT_EQ(proxy.RequestCount(), 1u);
    std::vector<std::string> lines = DefaultLines(url);
    lines.push_back("Content-Length: 3");
    // The request line carries the absolute URL, while Host still names the server, not the proxy.
    EXPECT_EQ(proxy.Requests()[0].bytes,
              "POST " + url + " HTTP/1.1\r\nHost: " + server.Address() +
                  "\r\nUser-Agent: " + DefaultUserAgent + "\r\nAccept: */*\r\nReferer: " + url +
                  "\r\nAccept-Language: zh-cn\r\nContent-Type: "
                  "application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=1");
}

TEST_F(WebAccessTest, ProxiedRequestTargetCarriesTheDirectPathBytes) {
    // The HTTP library's URL parser drops a fragment, and refuses a space or a percent sign
    // without hex digits; GBK bytes must pass unchanged too.
    for (const std::string path : {"/p?q=1#frag", "/a/./b/../c%zz d/\xD6\xD0?q=1&r=%41#frag"}) {
        SCOPED_TRACE(path);
        LocalPeer server({Reply::Full(200, "direct")});
        LocalPeer proxy({Reply::Full(200, "proxied")});
        const std::string url = server.Url(path);

        EXPECT_EQ(AsString(WebAccess(url)), "direct");
        EXPECT_EQ(AsString(WebAccess(url, kMethodPost, "a=1", std::nullopt, nullptr, nullptr,
                                     nullptr, false, nullptr, proxy.Address())),
                  "proxied");
        ASSERT_EQ(server.RequestCount(), 1u);
        EXPECT_EQ(server.Requests()[0].target, path);
        ASSERT_EQ(proxy.RequestCount(), 1u);
        std::vector<std::string> lines = DefaultLines(url);
        lines.push_back("Content-Length: 3");
        EXPECT_EQ(
            proxy.Requests()[0].bytes,
            RequestHead("POST http://" + server.Address() + path + " HTTP/1.1", server, lines) +
                "a=1");
    }
}

TEST_F(WebAccessTest, ProxyServesHttpsRequestsThroughATunnel) {
    LocalPeer proxy({Reply::Full(403, "no tunnel")});
    // Port 9 is never contacted; only the proxy is, and its 403 refuses the tunnel.
    const Bytes body = WebAccess("https://127.0.0.1:9/secure", kMethodGet, Text(), std::nullopt,
                                 nullptr, nullptr, nullptr, false, nullptr, proxy.Address());
    EXPECT_TRUE(body.empty());
    ASSERT_EQ(proxy.RequestCount(), 1u);
    EXPECT_EQ(proxy.Requests()[0].method, "CONNECT");
    // The CONNECT target is host and port alone, without scheme or path.
    EXPECT_EQ(proxy.Requests()[0].target, "127.0.0.1:9");
}

TEST_F(WebAccessTest, ProxysAnswerToConnectIsNeverTheReplysHead) {
    SelfSignedCertificate certificate;
    ASSERT_TRUE(certificate.Valid());
    LocalPeer server({Reply::Full(200, "secret", {"Set-Cookie: s=1"})}, certificate.Identity());
    TunnelProxy tunnel;
    LocalPeer refusing({Reply::Full(403, "no tunnel", {"Set-Cookie: p=1"})});
    ASSERT_TRUE(server.Listening());
    ASSERT_TRUE(tunnel.Listening());
    struct Case {
        const char* name;
        int method;
        std::string proxy;
    };
    // Three cases reach the server through a working tunnel and fail at the TLS handshake; two are
    // refused by the proxy's 403.
    const Case cases[] = {
        {"GET, the handshake through the tunnel fails", kMethodGet, tunnel.Address()},
        {"POST, the handshake through the tunnel fails", kMethodPost, tunnel.Address()},
        {"HEAD, the handshake through the tunnel fails", kMethodHead, tunnel.Address()},
        {"GET, the proxy refuses the tunnel", kMethodGet, refusing.Address()},
        {"HEAD, the proxy refuses the tunnel", kMethodHead, refusing.Address()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Text returnedHeaders = "stale", returnedCookies = "stale";
        const Bytes body =
            WebAccess(server.Url("/"), c.method, "a=1", std::nullopt, &returnedCookies, nullptr,
                      &returnedHeaders, false, nullptr, c.proxy);
        EXPECT_TRUE(body.empty());
        // Neither the refusing proxy's 403 head nor its "p=1" cookie is handed back as the reply's
        // head or cookies.
        EXPECT_EQ(returnedHeaders, "");
        EXPECT_EQ(returnedCookies, "");
    }
    EXPECT_EQ(server.RequestCount(), 0u);
    // The tunnels were made: the handshakes failed at the server, not at the proxy.
    EXPECT_EQ(tunnel.TunnelCount(), 3u);
    EXPECT_EQ(server.ConnectionCount(), 3u);
    EXPECT_EQ(refusing.RequestCount(), 2u);
}

TEST_F(WebAccessTest, EmptyProxyIsDirectDespiteTheEnvironment) {
    LocalPeer server({Reply::Full(200, "direct")});
    LocalPeer proxy({Reply::Full(200, "proxied")});
    const std::string proxyUrl = "http://" + proxy.Address();
    ::setenv("http_proxy", proxyUrl.c_str(), 1);
    ::setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
    ::setenv("ALL_PROXY", proxyUrl.c_str(), 1);
    // No proxy argument is given, and the three proxy variables, set just above, are all ignored.
    const Bytes body = WebAccess(server.Url("/"));
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("ALL_PROXY");
    // The variables are removed before the checks, so a failing expectation cannot leave them set
    // for later tests.
    EXPECT_EQ(AsString(body), "direct");
    EXPECT_EQ(proxy.RequestCount(), 0u);
}

TEST_F(WebAccessTest, SelfSignedCertificateFailsTheExchange) {
    SelfSignedCertificate certificate;
    ASSERT_TRUE(certificate.Valid());
    LocalPeer peer({Reply::Full(200, "secret", {"Set-Cookie: s=1"})}, certificate.Identity());
    ASSERT_TRUE(peer.Listening());
    Text returnedHeaders = "stale", returnedCookies = "stale";
    const Bytes body = WebAccess(peer.Url("/"), kMethodGet, Text(), std::nullopt, &returnedCookies,
                                 nullptr, &returnedHeaders);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(returnedHeaders, "");
    EXPECT_EQ(returnedCookies, "");
    // One connection but no request: the exchange ended at the handshake.
    EXPECT_EQ(peer.RequestCount(), 0u);
    EXPECT_EQ(peer.ConnectionCount(), 1u);
}

TEST_F(WebAccessTest, RedirectFromHttpToHttpsIsFollowed) {
    SelfSignedCertificate certificate;
    ASSERT_TRUE(certificate.Valid());
    LocalPeer secure({Reply::Full(200, "secret")}, certificate.Identity());
    LocalPeer peer({Reply::Redirect(302, secure.Url("/s"))});
    // The redirect is followed; the untrusted certificate then fails the exchange.
    EXPECT_TRUE(WebAccess(peer.Url("/")).empty());
    EXPECT_EQ(secure.ConnectionCount(), 1u);
}

TEST_F(WebAccessTest, HundredThreadsEachGetTheirOwnBody) {
    LocalPeer peer([](const Request& request, size_t) {
        return Reply::Full(200, "body of " + request.target + " " + request.body);
    });
    constexpr int kThreads = 100;
    std::vector<std::string> bodies(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const std::string n = std::to_string(i);
            // Each thread posts its own n, so a reply delivered to the wrong thread would show a
            // mismatched path or form.
            bodies[i] = AsString(WebAccess(peer.Url("/" + n), kMethodPost, "n=" + n));
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(bodies[i], "body of /" + std::to_string(i) + " n=" + std::to_string(i));
    }
    EXPECT_EQ(peer.RequestCount(), static_cast<size_t>(kThreads));
}

// Maps each failure to its name, so a mismatch prints readable text; any value outside the switch
// gives "?".
const char* Name(WebFailure failure) {
    switch (failure) {
        case WebFailure::None:
            return "None";
        case WebFailure::CannotConnect:
            return "CannotConnect";
        case WebFailure::TimedOut:
            return "TimedOut";
        case WebFailure::Cancelled:
            return "Cancelled";
        case WebFailure::Broken:
            return "Broken";
        case WebFailure::TooLarge:
            return "TooLarge";
        case WebFailure::RedirectRefused:
            return "RedirectRefused";
    }
    return "?";
}

TEST_F(WebAccessTest, OutcomeTellsHowTheExchangeEnded) {
    SelfSignedCertificate certificate;
    ASSERT_TRUE(certificate.Valid());
    const std::string head = Reply::Head(200, {"Content-Length: 100"}) + "\r\n";
    Reply trickle = Reply().Send(head);
    // One byte every 50 ms for 100 bytes takes about 5 s, far past the 300 ms cancel point.
    for (int i = 0; i < 100; ++i) trickle.Pause(50ms).Send("x");
    struct Case {
        const char* name;
        // Cases that do not set tls, stall or cancelAfter keep the defaults written here.
        std::optional<Reply> reply;  // nullopt: nothing listens on the port
        bool tls = false;
        // The cancel cases use 30 s so only the cancel can end them within the 5 s check.
        std::chrono::milliseconds stall = 500ms;
        // When the cancel flag is raised after the call starts; negative: before it.
        std::optional<std::chrono::milliseconds> cancelAfter;
        WebFailure failure;
        int status;
        const char* body;
    };
    // Status is 0 when no head arrived and the head's code otherwise, even when the body then
    // failed. A refused port and an untrusted certificate both read as CannotConnect. Stalls read
    // as TimedOut, and a close or reset reads as Broken. A cancel reads as Cancelled whenever it
    // comes, even before the call starts.
    const Case cases[] = {
        {"whole reply", Reply::Full(200, "ok"), false, 500ms, {}, WebFailure::None, 200, "ok"},
        {"error status with a body",
         Reply::Full(500, "{\"error\":\"internal\"}"),
         false,
         500ms,
         {},
         WebFailure::None,
         500,
         "{\"error\":\"internal\"}"},
        {"refused port", std::nullopt, false, 500ms, {}, WebFailure::CannotConnect, 0, ""},
        {"untrusted certificate",
         Reply::Full(200, "secret"),
         true,
         500ms,
         {},
         WebFailure::CannotConnect,
         0,
         ""},
        {"stall before the head", Reply().Stall(), false, 500ms, {}, WebFailure::TimedOut, 0, ""},
        {"stall in mid-body",
         Reply().Send(head + "0123").Stall(),
         false,
         500ms,
         {},
         WebFailure::TimedOut,
         200,
         ""},
        {"close in mid-body",
         Reply().Send(head + "0123").Close(),
         false,
         500ms,
         {},
         WebFailure::Broken,
         200,
         ""},
        {"reset before the head", Reply().Reset(), false, 500ms, {}, WebFailure::Broken, 0, ""},
        {"cancel during a stall", Reply().Send(head + "0123").Stall(), false, 30s, 300ms,
         WebFailure::Cancelled, 200, ""},
        {"cancel while the body trickles", trickle, false, 30s, 300ms, WebFailure::Cancelled, 200,
         ""},
        {"cancel raised before the start", Reply::Full(200, "ok"), false, 30s, -1ms,
         WebFailure::Cancelled, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stall limit is set for each case, since earlier cases changed it.
        SetHttpTimeouts({2000ms, c.stall});
        std::optional<LocalPeer> peer;
        if (c.reply) {
            peer.emplace(std::vector<Reply>{*c.reply},
                         c.tls ? std::optional(certificate.Identity()) : std::nullopt);
        }
        // With no peer, a URL that nothing serves is used for the refused-port case.
        const std::string url = peer ? peer->Url("/api.php") : test_support::UnreachableUrl("/");

        // A negative cancelAfter raises the flag before the call starts, so no thread is needed.
        std::atomic<bool> cancel = c.cancelAfter && *c.cancelAfter < 0ms;
        std::chrono::steady_clock::time_point raised{};
        std::thread canceller;
        if (c.cancelAfter && *c.cancelAfter >= 0ms) {
            canceller = std::thread([&] {
                std::this_thread::sleep_for(*c.cancelAfter);
                // The time is taken before the flag is stored, so ended - raised measures from the
                // raise. join makes the value visible to this thread.
                raised = std::chrono::steady_clock::now();
                cancel = true;
            });
        }
        const WebOutcome outcome = WebAccessOutcome(url, kMethodPost, "a=1", nullptr, nullptr,
                                                    c.cancelAfter ? &cancel : nullptr);
        const auto ended = std::chrono::steady_clock::now();
        if (canceller.joinable()) {
            canceller.join();
            // Promptly, not at the stall limit; the bound is loose for loaded machines.
            EXPECT_LT(ended - raised, 5s);
        }
        EXPECT_EQ(Name(outcome.failure), std::string(Name(c.failure)));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(AsString(outcome.body), c.body);
        // The detail is empty exactly when there was no failure; otherwise it is printed on
        // mismatch.
        EXPECT_EQ(outcome.detail.empty(), c.failure == WebFailure::None) << outcome.detail;
        if (c.cancelAfter && *c.cancelAfter < 0ms) {
            // A flag raised before the start ends the call before it connects.
            EXPECT_EQ(peer->ConnectionCount(), 0u);
        }
    }
}

// Exchanges whose cancel flag wakes them wait for their replies without looking at the flag;
// waking a flag cancels the exchanges that watch it, and only those.
TEST_F(WebAccessTest, AWokenFlagCancelsItsOwnExchangesAlone) {
    // The 30 s stall limit means only a cancel ends these exchanges within the test.
    SetHttpTimeouts({2000ms, 30s});
    const std::string head = Reply::Head(200, {"Content-Length: 100"}) + "\r\n";
    LocalPeer peer({Reply().Send(head + "0123").Stall()});
    std::atomic<bool> first{false};
    std::atomic<bool> second{false};
    WebOutcome firstOutcome;
    WebOutcome secondOutcome;
    std::atomic<bool> secondEnded{false};
    std::thread one([&] {
        firstOutcome =
            WebAccessOutcome(peer.Url("/a"), kMethodPost, "a=1", nullptr, nullptr, &first, true);
    });
    std::thread two([&] {
        secondOutcome =
            WebAccessOutcome(peer.Url("/b"), kMethodPost, "b=1", nullptr, nullptr, &second, true);
        secondEnded = true;
    });
    while (peer.RequestCount() < 2) std::this_thread::sleep_for(10ms);
    // The flag is stored before the wake, so the woken exchange finds it raised.
    first = true;
    WakeExchanges(&first);
    one.join();
    EXPECT_EQ(Name(firstOutcome.failure), std::string(Name(WebFailure::Cancelled)));
    // The other one still waits for its reply.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(secondEnded.load());
    second = true;
    WakeExchanges(&second);
    two.join();
    EXPECT_EQ(Name(secondOutcome.failure), std::string(Name(WebFailure::Cancelled)));
}

// A reply over the limit and a redirect that is not followed fail the exchange, each with its
// own reason; WebAccess gives no body for either.
TEST_F(WebAccessTest, OutcomeTellsAReplyOverTheLimitAndARefusedRedirect) {
    SetHttpReplyLimit(1000);
    LocalPeer other({Reply::Full(200, "other")});
    LocalPeer peer([&other](const Request& request, size_t) {
        if (request.target == "/large") return Reply::Full(200, std::string(1001, 'x'));
        if (request.target == "/chunked")
            return Reply::Chunked(200, {std::string(600, 'x'), std::string(600, 'y')});
        if (request.target == "/fits") return Reply::Full(200, std::string(1000, 'x'));
        return Reply::Redirect(308, other.Url("/api.php"));
    });
    struct Case {
        const char* name;
        const char* target;
        WebFailure failure;
        int status;
        std::string refusedRedirect;
        const char* detail;  // a part of it
        size_t bodySize;
    };
    // 1001 bytes with a length fails at once. Two 600-byte chunks pass the limit only as they
    // grow. Exactly 1000 fits. A 308 to another port is refused, and its Location is kept in
    // refusedRedirect.
    const Case cases[] = {
        {"length over the limit", "/large", WebFailure::TooLarge, 200, "",
         "1001 bytes, more than the limit of 1000 bytes", 0},
        {"chunks growing past the limit", "/chunked", WebFailure::TooLarge, 200, "",
         "grew past the limit of 1000 bytes", 0},
        {"exactly the limit", "/fits", WebFailure::None, 200, "", "", 1000},
        {"308 to another port", "/moved", WebFailure::RedirectRefused, 308, other.Url("/api.php"),
         "another scheme, host or port", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WebOutcome outcome = WebAccessOutcome(peer.Url(c.target), kMethodPost, "a=1");
        EXPECT_EQ(Name(outcome.failure), std::string(Name(c.failure)));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.refusedRedirect, c.refusedRedirect);
        EXPECT_NE(outcome.detail.find(c.detail), std::string::npos) << outcome.detail;
        EXPECT_EQ(outcome.body.size(), c.bodySize);

        Text returnedHeaders;
        const Bytes body = WebAccess(peer.Url(c.target), kMethodPost, "a=1", std::nullopt, nullptr,
                                     nullptr, &returnedHeaders);
        EXPECT_EQ(body.size(), c.bodySize);
        // The first 12 bytes, "HTTP/1.1 " plus three digits, show the status line is handed back
        // even when the body is refused.
        EXPECT_EQ(returnedHeaders.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status));
    }
    // The refused 308 was never followed, by either call.
    EXPECT_EQ(other.RequestCount(), 0u);
}

// A socket that cannot be had is told apart from a refused connection, so that a caller out of
// descriptors can try again once some are free.
TEST_F(WebAccessTest, OutcomeTellsASocketThatCouldNotBeOpened) {
    const std::string url = test_support::UnreachableUrl("/");
    const WebOutcome refused = WebAccessOutcome(url, kMethodPost, "a=1");
    EXPECT_EQ(Name(refused.failure), std::string("CannotConnect"));
    // A refused connection had its socket, so socketError stays 0.
    EXPECT_EQ(refused.socketError, 0);

    // For the one call, every descriptor that the lowered limit leaves is taken.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor, so firstFree is where new descriptors start.
    const int firstFree = dup(STDERR_FILENO);
    ASSERT_GE(firstFree, 0);
    close(firstFree);
    rlimit lowered = saved;
    // The new limit leaves room for only eight more descriptors, those from firstFree to firstFree
    // + 7.
    lowered.rlim_cur = static_cast<rlim_t>(firstFree) + 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    taken.reserve(8);
    // dup fails once the lowered limit is reached, so afterwards no descriptor is left for the
    // call's socket.
    for (int fd; (fd = dup(STDERR_FILENO)) >= 0;) taken.push_back(fd);
    const WebOutcome out = WebAccessOutcome(url, kMethodPost, "a=1");
    // The descriptors and the limit are given back before any ASSERT can end the test early.
    for (const int fd : taken) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(Name(out.failure), std::string("CannotConnect"));
    // EMFILE is the errno for a process out of descriptors; the detail is printed on mismatch.
    EXPECT_EQ(out.socketError, EMFILE) << out.detail;
}

TEST_F(WebAccessTest, OutcomeSendsWhatWebAccessSends) {
    LocalPeer peer([](const Request& request, size_t) {
        return Reply::Full(200, "reply to " + request.method);
    });
    const std::string url = peer.Url("/api.php?q=1");
    struct Case {
        const char* name;
        int method;
        const char* formData;
        const char* headers;
        std::string body;
    };
    // The cases cover a GET with a body that must stay as given, a form POST, and an upload with
    // NUL bytes and header text. A HEAD with a form and an out-of-range method are covered as
    // well.
    const Case cases[] = {
        {"GET without headers", kMethodGet, "a=1", "", "kept"},
        {"form POST", kMethodPost, "id=vip&str=YWJj", "", ""},
        {"upload with its header text", kMethodPost, "",
         "Content-Type:multipart/form-data; boundary=b\r\n\r\n",
         std::string("--b\r\n\0x\r\n--b--", 14)},
        {"HEAD with a form", kMethodHead, "a=1", "X-A: 1", ""},
        {"method out of range", 7, "a=1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = peer.RequestCount();
        // Separate copies go to each call, so each call's write-back can be compared with the
        // other's.
        Text plainHeaders = c.headers, outcomeHeaders = c.headers;
        Bytes plainBody = AsBytes(c.body), outcomeBody = AsBytes(c.body);
        const Bytes plain = WebAccess(url, c.method, c.formData, std::nullopt, nullptr,
                                      &plainHeaders, nullptr, false, &plainBody);
        const WebOutcome outcome =
            WebAccessOutcome(url, c.method, c.formData, &outcomeHeaders, &outcomeBody);
        EXPECT_EQ(AsString(outcome.body), AsString(plain));
        EXPECT_EQ(outcome.failure, WebFailure::None);
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(outcomeHeaders, plainHeaders);
        EXPECT_EQ(AsString(outcomeBody), AsString(plainBody));
        const std::vector<Request> requests = peer.Requests();
        ASSERT_EQ(requests.size(), before + 2);
        // The two calls' requests follow each other, and their raw bytes must match exactly.
        EXPECT_EQ(requests[before + 1].bytes, requests[before].bytes);
    }
}

// A request composed without being sent goes out, through HttpExchanges, with the very bytes
// of WebAccessOutcome, and its end reads as WebAccessOutcome tells it.
TEST_F(WebAccessTest, ComposedRequestSendsWhatOutcomeSends) {
    LocalPeer peer({Reply::Full(200, "ok")});
    const std::string url = peer.Url("/api.php");
    Text sentHeaders = "X-A: 1";
    Bytes sentBody;
    const WebOutcome sent = WebAccessOutcome(url, kMethodPost, "a=1", &sentHeaders, &sentBody);
    ASSERT_EQ(sent.failure, WebFailure::None);

    Bytes body;
    const std::optional<HttpRequest> request =
        ComposeWebRequest(url, kMethodPost, "a=1", "X-A: 1", body);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->headerText, sentHeaders);
    EXPECT_EQ(AsString(body), AsString(sentBody)) << "the form became the body";
    HttpExchanges exchanges;
    // The body is moved into the exchange; the test reads an id of zero as the request not being
    // started.
    ASSERT_NE(exchanges.Start(*request, std::move(body), {}), 0u);
    std::vector<HttpExchanges::Ended> ended;
    while (ended.empty()) ended = exchanges.Run(1s);
    const WebOutcome outcome = WebOutcomeOf(std::move(ended.front().response));
    EXPECT_EQ(outcome.failure, WebFailure::None);
    EXPECT_EQ(outcome.status, sent.status);
    EXPECT_EQ(outcome.head, sent.head);
    EXPECT_EQ(AsString(outcome.body), AsString(sent.body));
    const std::vector<Request> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both requests went to the same peer with identical bytes.
    EXPECT_EQ(requests[1].bytes, requests[0].bytes);

    // A URL that would split the request composes nothing, and reads as one not set up.
    Bytes untouched;
    // Composing is refused for a URL with CRLF, and the body parameter stays empty.
    EXPECT_FALSE(ComposeWebRequest(peer.Url("/a\r\nX: 1"), kMethodPost, "a=1", "", untouched));
    EXPECT_TRUE(untouched.empty());
    // With no response at all, WebOutcomeOf reports CannotConnect.
    EXPECT_EQ(WebOutcomeOf(std::nullopt).failure, WebFailure::CannotConnect);
}

}  // namespace
