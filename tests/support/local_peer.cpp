/*
 * Serves scripted HTTP replies on a loopback port. LoopbackListener accepts connections on its own
 * thread and hands each to a worker thread running LocalPeer::Serve. Serve wraps the socket in a
 * plain or TLS Channel, reads whole requests with RequestReader, records each under the mutex and
 * plays back the script's Reply steps. A shared stopping flag, checked between short poll and
 * sleep slices, lets Stop end the accept loop first and then join every worker.
 */
#include "tests/support/local_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "base/ascii.h"
#include "tests/support/channel.h"
#include "tests/support/temp_path.h"

namespace test_support {
namespace {

// Reason phrase for the status line; codes not listed get "Status", so 418 gives "HTTP/1.1 418
// Status".
const char* Reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

class PlainSocketChannel : public Channel {
public:
    explicit PlainSocketChannel(int socket) : socket_(socket) {}
    long Read(char* buffer, std::size_t size) override {
        const ssize_t n = ::recv(socket_, buffer, size, 0);
        return n < 0 ? -1 : static_cast<long>(n);
    }
    bool Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            // Loops because send may take only part of the bytes; MSG_NOSIGNAL turns a write to a
            // closed socket into an error instead of SIGPIPE.
            const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    int socket_;
};

}  // namespace

std::unique_ptr<Channel> PlainChannel(int socket) {
    return std::make_unique<PlainSocketChannel>(socket);
}

std::optional<Request> RequestReader::Next() {
    std::size_t headEnd;
    // Reads until the empty line that ends the head; a connection that closes or stops before that
    // yields nullopt.
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill()) return std::nullopt;
    }
    Request request;
    request.head = buffer_.substr(0, headEnd + 4);
    const std::size_t lineEnd = request.head.find("\r\n");
    const std::string_view line = std::string_view(request.head).substr(0, lineEnd);
    // The method runs up to the first space and the target up to the last one, so "GET /a b
    // HTTP/1.1" gives "GET" and "/a b".
    const std::size_t space = line.find(' ');
    request.method = std::string(line.substr(0, space));
    if (space != std::string_view::npos) {
        const std::string_view rest = line.substr(space + 1);
        request.target = std::string(rest.substr(0, rest.rfind(' ')));
    }

    std::size_t end = headEnd + 4;
    const auto encoding = request.Header("Transfer-Encoding");
    // Chunked framing takes precedence over Content-Length when both are present.
    if (encoding && base::EqualsIgnoringAsciiCase(*encoding, "chunked")) {
        // Chunk sizes, then the last chunk and the empty line that ends the trailers.
        for (;;) {
            std::size_t sizeEnd;
            while ((sizeEnd = buffer_.find("\r\n", end)) == std::string::npos) {
                if (!Fill()) return std::nullopt;
            }
            // strtoul stops at the first non-hex character, so "1a;x\r\n" reads as 26 and the
            // extension is ignored.
            const std::size_t size = std::strtoul(buffer_.c_str() + end, nullptr, 16);
            end = sizeEnd + 2;
            if (size == 0) {
                std::size_t trailerEnd;
                // After the last chunk, each trailer line is skipped until an empty line, that is,
                // a CRLF right at `end`.
                while ((trailerEnd = buffer_.find("\r\n", end)) == std::string::npos) {
                    if (!Fill()) return std::nullopt;
                }
                if (trailerEnd == end) {
                    end += 2;
                    break;
                }
                end = trailerEnd + 2;
                continue;
            }
            // A chunk of `size` data bytes is followed by its CRLF: for "5\r\nhello\r\n" this
            // waits until 7 bytes past the size line are buffered.
            while (buffer_.size() < end + size + 2) {
                if (!Fill()) return std::nullopt;
            }
            end += size + 2;
        }
    } else if (const auto length = request.Header("Content-Length")) {
        // An unparsable value reads as 0, so the request ends at its head.
        end += std::strtoul(length->c_str(), nullptr, 10);
        while (buffer_.size() < end) {
            if (!Fill()) return std::nullopt;
        }
    }
    request.bytes = buffer_.substr(0, end);
    request.body = request.bytes.substr(headEnd + 4);
    // Only this request's bytes leave buffer_; whatever followed it, such as a pipelined request,
    // stays for the next call.
    buffer_.erase(0, end);
    return request;
}

// Discards whatever arrives until Fill fails: the client closed, a read failed or the peer is
// stopping.
void RequestReader::DrainUntilGone() {
    while (Fill()) buffer_.clear();
}

std::string RequestReader::TakeBuffered() {
    std::string rest;
    rest.swap(buffer_);
    return rest;
}

bool RequestReader::Fill() {
    // Bytes the channel already holds are read at once; otherwise the socket is polled in kPollMs
    // slices so stopping_ is seen between them.
    while (!channel_.HasBuffered()) {
        if (stopping_) return false;
        pollfd waiting{socket_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, kPollMs);
        // A poll error, EINTR included, ends reading as if the connection had closed.
        if (ready < 0) return false;
        if (ready > 0) break;
    }
    char chunk[65536];
    const long n = channel_.Read(chunk, sizeof chunk);
    // 0 is the end of the client's stream and below 0 is a read error; both make Fill report
    // failure.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Each builder appends one step and returns *this, so steps chain in the order they are played.
Reply& Reply::Send(std::string bytes) {
    steps_.push_back({ReplyStep::Kind::Send, std::move(bytes), {}});
    return *this;
}
Reply& Reply::Pause(std::chrono::milliseconds duration) {
    steps_.push_back({ReplyStep::Kind::Pause, {}, duration});
    return *this;
}
Reply& Reply::Stall() {
    steps_.push_back({ReplyStep::Kind::Stall, {}, {}});
    return *this;
}
Reply& Reply::Reset() {
    steps_.push_back({ReplyStep::Kind::Reset, {}, {}});
    return *this;
}
Reply& Reply::Close() {
    steps_.push_back({ReplyStep::Kind::Close, {}, {}});
    return *this;
}

// Has no blank line to end the head; callers append "\r\n" themselves, as Full and Chunked do.
std::string Reply::Head(int status, const std::vector<std::string>& headerLines) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    for (const std::string& line : headerLines) head += line + "\r\n";
    return head;
}

Reply Reply::Full(int status, std::string body, std::vector<std::string> headerLines) {
    // The length counts body bytes: Redirect's "moved" gives "Content-Length: 5".
    headerLines.push_back("Content-Length: " + std::to_string(body.size()));
    headerLines.push_back("Connection: close");
    Reply reply;
    reply.Send(Head(status, headerLines) + "\r\n" + std::move(body)).Close();
    return reply;
}

Reply Reply::Chunked(int status, const std::vector<std::string>& chunks,
                     std::vector<std::string> headerLines) {
    headerLines.push_back("Transfer-Encoding: chunked");
    headerLines.push_back("Connection: close");
    Reply reply;
    reply.Send(Head(status, headerLines) + "\r\n");
    char size[32];
    for (const std::string& chunk : chunks) {
        if (chunk.empty()) continue;  // an empty chunk would end the body
        // Sizes are written in hex, so a 26-byte chunk is framed as "1a\r\n", its bytes and
        // "\r\n".
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        reply.Send(size + chunk + "\r\n");
    }
    // The zero-size chunk and an empty trailer section end the body; Close then ends the
    // connection.
    reply.Send("0\r\n\r\n").Close();
    return reply;
}

Reply Reply::Redirect(int status, const std::string& location) {
    return Full(status, "moved", {"Location: " + location});
}

std::optional<std::string> Request::Header(std::string_view name) const {
    std::string_view rest(head);
    const std::size_t firstEnd = rest.find("\r\n");
    // The request line is skipped so only header lines are searched; a head with no CRLF has none.
    rest = firstEnd == std::string_view::npos ? std::string_view() : rest.substr(firstEnd + 2);
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const std::size_t colon = line.find(':');
        // Lines without a colon, such as the empty lines that end the head, never match.
        if (colon != std::string_view::npos &&
            base::EqualsIgnoringAsciiCase(line.substr(0, colon), name)) {
            return std::string(base::TrimBlanks(line.substr(colon + 1)));
        }
    }
    return std::nullopt;
}

SelfSignedCertificate::SelfSignedCertificate() {
    // mkdtemp rewrites the XXXXXX part in place, so `folder` becomes the name of the created
    // folder.
    std::string folder = (TempRoot() / "peer-tls.XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return;
    folder_ = folder;
    identity_.certificateFile = folder_ + "/certificate.pem";
    identity_.keyFile = folder_ + "/key.pem";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
        " -keyout " +
        identity_.keyFile + " -out " + identity_.certificateFile + " >/dev/null 2>&1";
    // Valid only when the openssl command exits with status 0; its output is discarded.
    valid_ = std::system(command.c_str()) == 0;
}

SelfSignedCertificate::~SelfSignedCertificate() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

LocalPeer::LocalPeer(std::vector<Reply> replies, std::optional<TlsIdentity> tls)
    : LocalPeer(
          [replies = std::move(replies)](const Request&, std::size_t index) {
              // With no replies at all, every request gets a close with nothing sent.
              if (replies.empty()) return Reply().Close();
              // The index clamps to the last reply: with three replies, request 5 gets replies[2].
              return replies[std::min(index, replies.size() - 1)];
          },
          std::move(tls)) {}

LocalPeer::LocalPeer(Script script, std::optional<TlsIdentity> tls) : script_(std::move(script)) {
    if (tls) {
        tls_ = TlsServer::Load(*tls);
        // When the identity cannot be loaded no listener is made, so Listening is false and Port
        // is 0.
        if (!tls_) return;
    }
    listener_ = std::make_unique<LoopbackListener>(
        [this](int socket, std::size_t connection, const std::atomic<bool>& stopping) {
            Serve(socket, connection, stopping);
        });
}

LocalPeer::~LocalPeer() {
    // Joins the accept and connection threads before script_, tls_ and requests_, which they use,
    // are destroyed.
    if (listener_) listener_->Stop();
}

bool LocalPeer::Listening() const { return listener_ && listener_->Listening(); }

int LocalPeer::Port() const { return listener_ ? listener_->Port() : 0; }

std::size_t LocalPeer::ConnectionCount() const {
    return listener_ ? listener_->ConnectionCount() : 0;
}

std::string LocalPeer::Url(std::string_view path) const {
    return std::string(tls_ ? "https://" : "http://") + Address() + std::string(path);
}

std::string LocalPeer::Address() const { return "127.0.0.1:" + std::to_string(Port()); }

std::vector<Request> LocalPeer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t LocalPeer::RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

int ConnectLoopback(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

int UnusedLoopbackPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // Binding to port 0 lets the system pick a free port, which getsockname reads back; closing
    // the socket leaves nothing listening there.
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(socket);
    return port;
}

std::string UnreachableUrl(std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + std::string(path);
}

LoopbackListener::LoopbackListener(Serve serve) : serve_(std::move(serve)) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0: the system chooses, and getsockname below reports which.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 256) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return;
    }
    listener_ = listener;
    port_ = ntohs(address.sin_port);
    // The accept thread starts only after listener_, which its loop polls, is set.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
    Stop();
    if (listener_ >= 0) ::close(listener_);
}

void LoopbackListener::Stop() {
    // Set first, so the accept loop and every Serve call, which see this flag, wind down within a
    // poll or sleep slice.
    stopping_ = true;
    // The acceptor is joined before workers_ is taken, so no thread can be added after the swap.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (Worker& worker : workers) worker.thread.join();
}

void LoopbackListener::AcceptLoop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // Waits at most kPollMs, so a set stopping_ is noticed even when no connections arrive.
        if (::poll(&waiting, 1, kPollMs) <= 0) continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        // Numbers connections 0, 1, 2 and on in accept order; this becomes Request::connection.
        const std::size_t connection = connections_++;
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([this, socket, connection, done] {
            serve_(socket, connection, stopping_);
            *done = true;
        });
        std::lock_guard<std::mutex> lock(mutex_);
        // Join the threads of finished connections so that a long run does not pile them up.
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (*it->done) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        workers_.push_back({std::move(thread), std::move(done)});
    }
}

void LocalPeer::Serve(int socket, std::size_t connection, const std::atomic<bool>& stopping) {
    // TLS writes to a client that has gone raise SIGPIPE on this thread; blocked, it is
    // dropped with the thread instead of ending the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_ptr<Channel> channel;
    if (tls_) {
        // A client that never finishes its handshake must not hold the peer forever.
        timeval limit{5, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        channel = tls_->Accept(socket);
    } else {
        channel = PlainChannel(socket);
    }
    bool reset = false;
    if (channel) {
        RequestReader reader(*channel, socket, stopping);
        bool open = true;
        while (open) {
            std::optional<Request> request = reader.Next();
            if (!request) break;
            request->connection = connection;
            std::size_t index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The index is the request's position in requests_, so numbering runs across all
                // connections in arrival order.
                index = requests_.size();
                // Recorded before the script runs, so a test sees the request even when the reply
                // stalls.
                requests_.push_back(*request);
            }
            const Reply reply = script_(*request, index);
            for (const ReplyStep& step : reply.Steps()) {
                // A failed Send, or a step that ends the connection, skips every remaining step.
                if (!open) break;
                switch (step.kind) {
                    case ReplyStep::Kind::Send:
                        open = channel->Write(step.bytes);
                        break;
                    case ReplyStep::Kind::Pause: {
                        const auto until = std::chrono::steady_clock::now() + step.duration;
                        // Sleeps in 5 ms slices so a stopping peer does not wait out a long pause.
                        while (!stopping && std::chrono::steady_clock::now() < until) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                        break;
                    }
                    case ReplyStep::Kind::Stall:
                        // Reads and drops input until the client leaves or the peer stops, then
                        // ends the connection.
                        reader.DrainUntilGone();
                        open = false;
                        break;
                    case ReplyStep::Kind::Reset:
                        reset = true;
                        open = false;
                        break;
                    case ReplyStep::Kind::Close:
                        channel->Finish();
                        open = false;
                        break;
                }
            }
        }
    }
    // Also reached when no channel could be made; the socket is still ended and closed.
    if (reset) {
        // Closing with a zero linger time sends a reset instead of an orderly end.
        linger abort{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else {
        ::shutdown(socket, SHUT_WR);
    }
    channel.reset();
    ::close(socket);
}

}  // namespace test_support
