// The stand-in service on the wire: started on an ephemeral port of 127.0.0.1, driven with the
// client's own request routines and with exact request bytes, read with the client's own
// reply reader.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "generation/product.h"
#include "generation/protocol.h"
#include "json/json_object.h"
#include "tests/support/local_peer.h"
#include "tests/support/standin.h"
#include "text/codepage.h"
#include "tools/demo_rewrite.h"
#include "tools/standin_server.h"
#include "web/web_access.h"

namespace {

const std::string kMarker(standin::kDemoMarker);
const std::string kBoundary = UploadBoundary;
const std::string kFormType = "Content-Type: application/x-www-form-urlencoded";
const std::string kUploadType = "Content-Type:multipart/form-data; boundary=" + kBoundary;

struct HttpReply {
    int status = 0;
    std::string head;
    std::string body;
};

// Sends `request` as it stands to 127.0.0.1:`port` and reads the reply up to the close.
HttpReply Exchange(int port, const std::string& request) {
    HttpReply reply;
    const int fd = test_support::ConnectLoopback(port);
    if (fd < 0) return reply;
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string received;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buffer[8192];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, n);
    }
    close(fd);
    const std::size_t headEnd = received.find("\r\n\r\n");
    if (received.starts_with("HTTP/1.1 ") && headEnd != std::string::npos) {
        reply.status = std::stoi(received.substr(9, 3));
        reply.head = received.substr(0, headEnd);
        reply.body = received.substr(headEnd + 4);
    }
    return reply;
}

std::string Post(const std::vector<std::string>& headerLines, const std::string& body) {
    std::string request = "POST /api.php HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const std::string& line : headerLines) request += line + "\r\n";
    return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A member of a reply body as the client reads it: GBK text.
Text Member(const std::string& replyBody, const Text& member) {
    JsonObject json;
    json.Parse(DecodeReply(AsBytes(replyBody)));
    return json.GetText(member);
}

// The upload body of a UTF-8 name and content, as the client builds it: name in GBK.
std::string UploadBody(const std::string& utf8Name, const std::string& content) {
    return AsString(BuildUploadBody(Utf8ToGbk(utf8Name), AsBytes(content)));
}

// The whole multipart body with the given parts between the first delimiter and the close.
std::string Multipart(const std::vector<std::string>& parts, const std::string& close = "--") {
    std::string body;
    for (const std::string& part : parts) body += "--" + kBoundary + "\r\n" + part + "\r\n";
    return body + "--" + kBoundary + close;
}

// Opens a connection to 127.0.0.1:`port` for each request, then sends them one after another,
// so that they all arrive at once; returns the sockets (-1 where no connection was made).
std::vector<int> SendAll(int port, const std::vector<std::string>& requests) {
    std::vector<int> sockets;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const int fd = test_support::ConnectLoopback(port);
        if (fd >= 0) {
            timeval timeout{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        }
        sockets.push_back(fd);
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (sockets[i] >= 0) send(sockets[i], requests[i].data(), requests[i].size(), MSG_NOSIGNAL);
    }
    return sockets;
}

// Reads each socket's reply up to its close, in order, and closes it.
std::vector<std::string> ReadAll(const std::vector<int>& sockets) {
    std::vector<std::string> replies;
    for (const int fd : sockets) {
        std::string received;
        char buffer[4096];
        ssize_t n;
        while (fd >= 0 && (n = recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, n);
        if (fd >= 0) close(fd);
        replies.push_back(std::move(received));
    }
    return replies;
}

// A number of the stand-in's counts, {"served":A,"refused":B,"busiest":C,"queued":D}, as the
// client's own reader reads it; -1 when the counts cannot be had.
double CountOf(int port, const Text& name) {
    const HttpReply reply = Exchange(port, Get("/standin/counts"));
    JsonObject json;
    if (reply.status != 200 || !json.Parse(DecodeReply(AsBytes(reply.body)))) return -1;
    return json.GetNumber(name);
}

const std::string kNumPart = "Content-Disposition: form-data; name=\"num\"\r\n\r\n1";
const std::string kFilePart =
    "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
    "Content-Type: text/plain\r\n\r\nx。";

// `count` uploads, the i-th of the file "<i>.txt" holding "<i>。".
std::vector<std::string> NumberedUploads(int count) {
    std::vector<std::string> requests;
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        requests.push_back(Post({kUploadType}, UploadBody(number + ".txt", number + "。")));
    }
    return requests;
}

// True when the whole reply `received` carries the rewrite of the i-th of NumberedUploads and
// its file name. Read as bytes: the client's reader would start a script engine for each.
bool IsAnswerToNumberedUpload(const std::string& received, int i) {
    const std::string number = std::to_string(i);
    return received.find("{\"str\":\"" + kMarker + "\\r\\n" + number + "。\"") !=
               std::string::npos &&
           received.find("\"file\":\"" + number + ".txt\"") != std::string::npos;
}

class StandinServiceTest : public ::testing::Test {
protected:
    // Fewer workers than the tests' simultaneous connections, so that some always queue.
    static void SetUpTestSuite() {
        standin::ServerOptions options;
        options.threads = 4;
        server_ = std::make_unique<standin::StandinServer>(options);
        port_ = server_->Start();
        ASSERT_GT(port_, 0);
    }
    static void TearDownTestSuite() { server_.reset(); }

    static std::string Url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Posts a GBK article as the single-article workflow does and returns the reply body.
    static std::string PostArticle(const Text& article) {
        const Text str = EncodeArticle(article);
        return AsString(WebAccess(Url("/api.php"), 1, BuildArticleForm(str, SignArticle(str))));
    }

    // Uploads a file as a batch worker does and returns the reply body.
    static std::string Upload(const Text& gbkName, const std::string& content) {
        Text headers = UploadHeaders;
        Bytes body = BuildUploadBody(gbkName, AsBytes(content));
        return AsString(WebAccess(Url("/api.php"), 1, Text(), std::nullopt, nullptr, &headers,
                                  nullptr, false, &body));
    }

    static inline std::unique_ptr<standin::StandinServer> server_;
    static inline int port_ = 0;
};

TEST_F(StandinServiceTest, ArticleFormIsAnsweredWithTheRewriteAndASummary) {
    struct Case {
        const char* name;
        std::string article;    // UTF-8, line breaks already escaped as the client does
        std::string rewritten;  // UTF-8, after the marker line
    };
    std::string longArticle;
    for (int i = 0; i < 4000; ++i) longArticle += "字";
    const std::vector<Case> cases = {
        {"plain ascii", "abc", "abc"},
        {"form far beyond 8 KiB", longArticle, longArticle},
        {"Base64 with plus", "?>>", "?>>"},
        {"Base64 with padding", "ab", "ab"},
        {"empty article", "", ""},
        {"paragraphs and words", "因为下雨。我们在家！\\n“好。”他说。\\n\\n结尾",
         "咱们在家！由于下雨。\\n他说。“好。”\\n\\n结尾"},
        {"quotes and backslashes", "路径 C:\\temp 与 \"引号\"。再见。",
         "再见。路径 C:\\temp 与 \"引号\"。"},
    };
    for (const Case& c : cases) {
        const std::string body = PostArticle(Utf8ToGbk(c.article));
        EXPECT_EQ(Member(body, "str"), Utf8ToGbk(kMarker + "\\n" + c.rewritten)) << c.name;
        EXPECT_TRUE(Member(body, "ck").starts_with(Utf8ToGbk("原创度 "))) << c.name;
        EXPECT_EQ(PostArticle(Utf8ToGbk(c.article)), body) << c.name << ": not deterministic";
    }
}

TEST_F(StandinServiceTest, ExactFormBytesAndTheirReplyBytes) {
    // md5("c1f06a2d7b3e58fYWJj"): the signature of the article "abc", worked out apart from
    // the client's signing routine.
    const HttpReply reply = Exchange(port_, Post({kFormType},
                                                 "id=vip&user=admin&str=YWJj&num=1&sign="
                                                 "f01f754edf4c4199e2c513fa87ba4c07"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.head.find("Content-Type: application/json; charset=utf-8"), std::string::npos);
    EXPECT_EQ(reply.body, "{\"str\":\"" + kMarker +
                              "\\\\nabc\",\"ck\":\"原创度 0%（本地替身服务的演示估算）：共 1 "
                              "句，替换词语 0 处，调整句序 0 段。\"}");
}

TEST_F(StandinServiceTest, MalformedOrWronglySignedFormsAreRefusedWithoutStr) {
    auto form = [](const std::string& str, const std::string& sign) {
        return "id=vip&user=admin&str=" + str + "&num=1&sign=" + sign;
    };
    auto signedForm = [&](const std::string& str) { return form(str, SignArticle(str)); };
    const std::string good = signedForm("YWJj");
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {"wrong signature", {kFormType}, form("YWJj", SignArticle("YWJk")), 403},
        {"upper-case signature",
         {kFormType},
         form("YWJj", "F01F754EDF4C4199E2C513FA87BA4C07"),
         400},
        {"signature too short", {kFormType}, form("YWJj", "f01f754edf4c4199"), 400},
        {"plus decoded as a blank", {kFormType}, signedForm("Pz4 "), 400},
        {"percent-encoded plus", {kFormType}, signedForm("Pz4%2B"), 400},
        {"unused Base64 bits set", {kFormType}, signedForm("YWJ="), 400},
        {"str not UTF-8", {kFormType}, signedForm("1tDOxA=="), 400},
        {"missing num", {kFormType}, "id=vip&user=admin&str=YWJj&sign=" + SignArticle("YWJj"), 400},
        {"repeated id", {kFormType}, "id=vip&" + good, 400},
        {"unknown field", {kFormType}, good + "&x=1", 400},
        {"trailing ampersand", {kFormType}, good + "&", 400},
        {"wrong id", {kFormType}, "id=svip" + good.substr(6), 400},
        {"num other than 1",
         {kFormType},
         "id=vip&user=admin&str=YWJj&num=2&sign=" + SignArticle("YWJj"),
         400},
        {"empty body", {kFormType}, "", 400},
        {"no Content-Type", {}, good, 415},
        {"text/plain", {"Content-Type: text/plain"}, good, 415},
        {"two Content-Types", {kFormType, kFormType}, good, 400},
    };
    for (const Case& c : cases) {
        const HttpReply reply = Exchange(port_, Post(c.headers, c.body));
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_TRUE(reply.body.starts_with("{\"error\":\"")) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.body.find("\"str\""), std::string::npos) << c.name;
    }
}

TEST_F(StandinServiceTest, UploadIsReadAsUtf8OrGbkAndAnsweredWithTheRewrite) {
    struct Case {
        const char* name;
        std::string fileName;  // UTF-8; goes out in GBK
        std::string content;   // the file's bytes
        std::string encoding;
        std::string rewritten;  // UTF-8, marker line included
    };
    const std::vector<Case> cases = {
        {"GBK file", "测试.txt", Utf8ToGbk("第一句。第二句。\r\n第三段"), "GBK",
         kMarker + "\r\n第二句。第一句。\r\n第三段"},
        {"UTF-8 file with byte-order mark", "utf8.txt", "\xEF\xBB\xBF甲。乙。\n", "UTF-8",
         kMarker + "\n乙。甲。\n"},
        {"name with quote and backslash byte", "嘰 \"引\" 100%.txt", "x", "UTF-8",
         kMarker + "\r\nx"},
        {"empty file", "空.txt", "", "UTF-8", kMarker + "\r\n"},
        {"content holding the boundary's dashes", "d.txt", "--" + kBoundary + "x", "UTF-8",
         kMarker + "\r\n--" + kBoundary + "x"},
    };
    for (const Case& c : cases) {
        const std::string body = Upload(Utf8ToGbk(c.fileName), c.content);
        EXPECT_EQ(Member(body, "str"), Utf8ToGbk(c.rewritten)) << c.name << ": " << body;
        EXPECT_EQ(Member(body, "file"), Utf8ToGbk(c.fileName)) << c.name;
        EXPECT_EQ(Member(body, "encoding"), c.encoding) << c.name;
        EXPECT_TRUE(Member(body, "ck").starts_with(Utf8ToGbk("原创度 "))) << c.name;
    }
}

TEST_F(StandinServiceTest, MalformedUploadsAreRefusedWithoutStr) {
    const std::string good = Multipart({kNumPart, kFilePart});
    struct Case {
        const char* name;
        std::string contentType;
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {"no final dashes", kUploadType, good.substr(0, good.size() - 2), 400},
        {"cut inside the content", kUploadType, good.substr(0, good.size() - 50), 400},
        {"bytes after the close", kUploadType, good + "x", 400},
        {"preamble", kUploadType, "hello\r\n" + good, 400},
        {"other boundary in the body", kUploadType + "X", good, 400},
        {"no boundary parameter", "Content-Type:multipart/form-data", good, 400},
        {"file part missing", kUploadType, Multipart({kNumPart}), 400},
        {"num part missing", kUploadType, Multipart({kFilePart}), 400},
        {"num not 1", kUploadType,
         Multipart({"Content-Disposition: form-data; name=\"num\"\r\n\r\n2", kFilePart}), 400},
        {"file without filename", kUploadType,
         Multipart({kNumPart, "Content-Disposition: form-data; name=\"file\"\r\n\r\nx"}), 400},
        {"extra part", kUploadType,
         Multipart(
             {kNumPart, kFilePart, "Content-Disposition: form-data; name=\"other\"\r\n\r\ny"}),
         400},
        {"repeated part", kUploadType, Multipart({kNumPart, kNumPart, kFilePart}), 400},
        {"header line without colon", kUploadType,
         Multipart({kNumPart, "Content-Disposition form-data\r\n\r\nx"}), 400},
        {"unterminated filename", kUploadType,
         Multipart(
             {kNumPart, "Content-Disposition: form-data; name=\"file\"; filename=\"a\r\n\r\nx"}),
         400},
        {"no empty line after headers", kUploadType,
         Multipart({kNumPart, "Content-Disposition: form-data; name=\"file\"; filename=\"a\""}),
         400},
    };
    for (const Case& c : cases) {
        const HttpReply reply = Exchange(port_, Post({c.contentType}, c.body));
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_TRUE(reply.body.starts_with("{\"error\":\"")) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.body.find("\"str\""), std::string::npos) << c.name;
    }

    // The same framing with its close followed by CR LF and an epilogue, and the parts in the
    // other order, is accepted.
    for (const std::string& body : {good + "\r\nepilogue", Multipart({kFilePart, kNumPart})}) {
        const HttpReply reply = Exchange(port_, Post({kUploadType}, body));
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(Member(reply.body, "str"), Utf8ToGbk(kMarker + "\r\nx。"));
    }
}

TEST_F(StandinServiceTest, ServesThePagesAndTheDocument) {
    struct Case {
        std::string path;
        int status;
        std::string contentType;
        std::string contains;
    };
    const std::vector<Case> cases = {
        {"/gg/index.html", 200, "text/html; charset=utf-8", "本地替身服务"},
        {"/gg/you.html", 200, "text/html; charset=utf-8", "本地替身服务"},
        {"/api/api.docx", 200,
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "word/document.xml"},
        {"/gg/other.html", 404, "application/json; charset=utf-8", "{\"error\":"},
        {"/gg/indexXhtml", 404, "application/json; charset=utf-8", "{\"error\":"},
        {"/api.php", 404, "application/json; charset=utf-8", "{\"error\":"},
    };
    for (const Case& c : cases) {
        const HttpReply reply = Exchange(port_, Get(c.path));
        EXPECT_EQ(reply.status, c.status) << c.path;
        EXPECT_NE((reply.head + "\r\n").find("Content-Type: " + c.contentType + "\r\n"),
                  std::string::npos)
            << c.path << ": " << reply.head;
        EXPECT_NE(reply.body.find(c.contains), std::string::npos) << c.path;
    }
    EXPECT_TRUE(Exchange(port_, Get("/api/api.docx")).body.starts_with("PK\x03\x04"));
}

TEST_F(StandinServiceTest, AnswersEveryOneOfManySimultaneousConnections) {
    // Every connection is open before any request goes out, far more than the workers.
    constexpr int kConnections = 300;
    const std::vector<std::string> received =
        ReadAll(SendAll(port_, NumberedUploads(kConnections)));
    for (int i = 0; i < kConnections; ++i) {
        // Read as bytes: the client's reader would start a script engine for every reply.
        const std::string number = std::to_string(i);
        EXPECT_TRUE(received[i].starts_with("HTTP/1.1 200 ")) << i;
        EXPECT_TRUE(IsAnswerToNumberedUpload(received[i], i)) << i << ": " << received[i];
    }

    // And the client's own routine, from many threads at once as a batch runs it.
    constexpr int kWorkers = 32;
    std::vector<std::string> replies(kWorkers);
    std::vector<std::thread> workers;
    workers.reserve(kWorkers);
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([i, &replies] {
            replies[i] =
                Upload("w" + std::to_string(i) + ".txt", "第" + std::to_string(i) + "个。");
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (int i = 0; i < kWorkers; ++i) {
        EXPECT_EQ(Member(replies[i], "file"), "w" + std::to_string(i) + ".txt") << i;
    }
}

// A service of limited capacity: at most `width` answers worked on at once, the rest waiting
// their turn and all answered; beyond `refuseBeyond` (worked on and waiting together) turned
// away at once with the status and Retry-After given. GET /standin/counts tells what happened.
TEST(StandinCapacityTest, WorksOnAtMostTheWidthAndRefusesBeyondTheLimit) {
    constexpr std::chrono::milliseconds kDelay(300);
    struct Case {
        const char* name;
        std::size_t width;
        std::size_t refuseBeyond;
        int refuseStatus;
        int retryAfter;
        int requests;
        int served;
        int refused;
        int busiest;
        int minRounds;  // rounds of the delay that the last answer waited at least
    };
    const Case cases[] = {
        {"width 2", 2, 0, 429, 1, 6, 6, 0, 2, 2},
        {"refused beyond 2 with 429", 0, 2, 429, 1, 5, 2, 3, 2, 1},
        {"refused beyond 2 with 503, no Retry-After", 0, 2, 503, 0, 5, 2, 3, 2, 1},
        {"width 1, refused beyond 1 working and 2 waiting", 1, 3, 429, 7, 5, 3, 2, 1, 2},
    };
    for (const Case& c : cases) {
        standin::ServerOptions options;
        options.threads = 16;
        options.delay = kDelay;
        options.width = c.width;
        options.refuseBeyond = c.refuseBeyond;
        options.refuseStatus = c.refuseStatus;
        options.retryAfter = c.retryAfter;
        standin::StandinServer server(options);
        const int port = server.Start();
        ASSERT_GT(port, 0) << c.name;
        EXPECT_EQ(CountOf(port, "served"), 0) << c.name;

        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::string> replies =
            ReadAll(SendAll(port, NumberedUploads(c.requests)));
        const auto elapsed = std::chrono::steady_clock::now() - start;

        const std::string busy = "HTTP/1.1 " + std::to_string(c.refuseStatus) + " ";
        const std::string retryAfter = "\r\nRetry-After: " + std::to_string(c.retryAfter) + "\r\n";
        int answered = 0;
        int refused = 0;
        for (int i = 0; i < c.requests; ++i) {
            const std::string& reply = replies[i];
            // One request per connection: none is left open to idle on a worker.
            EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
            if (reply.starts_with("HTTP/1.1 200 ")) {
                EXPECT_TRUE(IsAnswerToNumberedUpload(reply, i)) << c.name << ": " << reply;
                ++answered;
            } else if (reply.starts_with(busy)) {
                EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"error\":\"busy\"}"))
                    << c.name << ": " << reply;
                EXPECT_EQ(reply.find(retryAfter) != std::string::npos, c.retryAfter > 0)
                    << c.name << ": " << reply;
                EXPECT_EQ(reply.find("Retry-After") != std::string::npos, c.retryAfter > 0)
                    << c.name << ": " << reply;
                ++refused;
            } else {
                ADD_FAILURE() << c.name << ": " << reply;
            }
        }
        EXPECT_EQ(answered, c.served) << c.name;
        EXPECT_EQ(refused, c.refused) << c.name;
        EXPECT_GE(elapsed, c.minRounds * kDelay) << c.name;

        EXPECT_EQ(CountOf(port, "served"), c.served) << c.name;
        EXPECT_EQ(CountOf(port, "refused"), c.refused) << c.name;
        EXPECT_EQ(CountOf(port, "busiest"), c.busiest) << c.name;
        // How many were in line at once depends on how soon the others arrived.
        const double queued = CountOf(port, "queued");
        if (c.width == 0) {
            EXPECT_EQ(queued, 0) << c.name;
        } else {
            EXPECT_GE(queued, 1) << c.name;
            EXPECT_LE(queued, c.served - c.busiest) << c.name;
        }
    }
}

// Stopping lets go of the request being worked on and of those in line at once, unanswered.
TEST(StandinCapacityTest, StoppingReleasesTheWorkingAndTheWaiting) {
    standin::ServerOptions options;
    options.threads = 8;
    options.width = 1;
    options.faults = {standin::FaultRule{standin::FaultKind::Stall, ""}};
    standin::StandinServer server(options);
    const int port = server.Start();
    ASSERT_GT(port, 0);
    const std::vector<int> sockets = SendAll(port, NumberedUploads(3));
    // The counts are read while all three are held.
    for (int i = 0; i < 1000 && CountOf(port, "queued") < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(CountOf(port, "queued"), 2);
    EXPECT_EQ(CountOf(port, "busiest"), 1);
    EXPECT_EQ(CountOf(port, "served"), 0);

    server.Stop();
    for (const std::string& reply : ReadAll(sockets)) {
        EXPECT_FALSE(reply.starts_with("HTTP/1.1 200 ")) << reply;
    }
}

// The program as scripts start it: port 0, the port read from its first line, a signal to end.
TEST(StandinProgramTest, ReportsItsPortServesAndEndsCleanlyOnASignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        test_support::StandIn program;
        ASSERT_TRUE(program.Running()) << program.Problem();
        EXPECT_TRUE(program.FirstLine().starts_with("listening on 127.0.0.1:"))
            << program.FirstLine();
        EXPECT_EQ(Exchange(program.Port(), Get("/gg/index.html")).status, 200) << signal;

        // A second program on the same port must fail rather than share it.
        test_support::StandIn second(program.Port());
        EXPECT_FALSE(second.Running());
        EXPECT_EQ(second.FirstLine(), "");
        EXPECT_EQ(second.Stop(0), 1);

        EXPECT_EQ(program.Stop(signal), 0) << signal;
    }
}

// Another loopback address: given with --address, written in the first line (IPv6 in
// brackets); any address that is not loopback is refused as a usage error, without listening.
TEST(StandinProgramTest, ListensOnTheLoopbackAddressItIsGiven) {
    struct Case {
        const char* address;
        const char* firstLine;  // its start; null: refused
    };
    const Case cases[] = {
        {"127.0.0.1", "listening on 127.0.0.1:"},
        {"127.0.0.2", "listening on 127.0.0.2:"},
        {"::1", "listening on [::1]:"},
        {"0.0.0.0", nullptr},
        {"10.0.0.1", nullptr},
        {"::", nullptr},
        {"localhost", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        test_support::StandInOptions options;
        options.arguments = {"--address", c.address};
        test_support::StandIn program(options);
        if (c.firstLine) {
            EXPECT_TRUE(program.FirstLine().starts_with(c.firstLine))
                << c.address << ": " << program.FirstLine();
            EXPECT_EQ(program.Stop(SIGTERM), 0) << c.address;
        } else {
            EXPECT_EQ(program.FirstLine(), "") << c.address;
            EXPECT_EQ(program.Stop(0), 2) << c.address;
        }
    }
    for (const Case& c : cases) {
        EXPECT_EQ(standin::IsLoopbackAddress(c.address), c.firstLine != nullptr) << c.address;
    }
}

}  // namespace
