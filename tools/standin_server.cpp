#include "tools/standin_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tools/api_reply.h"
#include "tools/assets.h"
#include "tools/capacity.h"

namespace standin {

namespace {

// httplib reads a multipart body itself before any handler sees it, and refuses one that ends
// right after the closing delimiter, as the client's does; it also caps form bodies at 8 KiB.
// The service reads every POST body raw instead: the Content-Type lines move to this name
// before routing, so that httplib takes the body for plain bytes.
constexpr const char* kRawContentType = "X-Standin-Content-Type";

// Larger bodies are refused with 413.
constexpr std::size_t kMaxBody = 64 << 20;

// Worker threads besides those that a capacity limit can hold in requests: for refusals,
// pages, counts and clients slow to send.
constexpr std::size_t kSpareThreads = 64;
// Worker threads for the requests in line, and the others, when no refusal bounds the line.
constexpr std::size_t kLineThreads = 1024;

void Send(httplib::Response& response, const Reply& reply) {
    response.status = reply.status;
    response.set_content(reply.body, reply.contentType);
}

}  // namespace

std::size_t PoolSize(const ServerOptions& options) {
    if (options.threads > 0) return options.threads;
    if (options.refuseBeyond > 0) return options.refuseBeyond + kSpareThreads;
    if (options.width > 0) return options.width + kLineThreads;
    return kSpareThreads;
}

struct StandinServer::Impl {
    ServerOptions options;
    FaultPlan faults;
    Capacity capacity;
    httplib::Server server;
    int listener = -1;
    std::thread thread;
    std::atomic<bool> finished{false};
    // Set when stopping begins, so that delayed and stalled answers give up their threads.
    std::atomic<bool> stopping{false};

    explicit Impl(ServerOptions o)
        : options(std::move(o)),
          faults(options.faults, options.faultTimes),
          capacity(options.width, options.refuseBeyond) {
        Configure();
    }

    void Configure();
    // Waits `duration`, or until the service stops; false when it stops.
    bool Wait(std::chrono::milliseconds duration) const;
    // The answer to a POST of "/api.php", with the configured delay and faults.
    std::optional<Reply> Answer(const std::vector<std::string>& types, const std::string& body);
};

bool StandinServer::Impl::Wait(std::chrono::milliseconds duration) const {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!stopping) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    return false;
}

std::optional<Reply> StandinServer::Impl::Answer(const std::vector<std::string>& types,
                                                 const std::string& body) {
    if (options.delay.count() > 0 && !Wait(options.delay)) return std::nullopt;
    if (!faults.Empty()) {
        if (const std::optional<FaultKind> fault = faults.Take(RequestSubject(types, body))) {
            if (*fault == FaultKind::Stall) {
                Wait(std::chrono::hours(24));
                return std::nullopt;
            }
            return FaultReply(*fault);
        }
    }
    return AnswerApi(types, body);
}

void StandinServer::Impl::Configure() {
    const std::size_t threads = PoolSize(options);
    // httplib owns the queue it is handed and deletes it when listening ends.
    server.new_task_queue = [threads] {
        return std::make_unique<httplib::ThreadPool>(threads).release();
    };
    // SO_REUSEADDR lets the service start again at once on a port left in TIME_WAIT. Unlike
    // httplib's default there is no SO_REUSEPORT: a second service on a taken port must fail,
    // not share the traffic. The socket is kept to widen its backlog after binding.
    server.set_socket_options([this](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listener = socket;
    });
    // One request per connection, answered with "Connection: close": a worker never idles on
    // a kept-alive connection while requests wait for a worker or their turn. The client opens
    // a connection per request anyway.
    server.set_keep_alive_max_count(1);
    server.set_payload_max_length(kMaxBody);

    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        if (request.method == "POST") {
            // The hook is handed the server's own, non-const request object as const.
            auto& headers = const_cast<httplib::Request&>(request).headers;
            headers.erase(kRawContentType);
            auto [first, last] = headers.equal_range("Content-Type");
            std::vector<std::string> types;
            for (auto it = first; it != last; ++it) types.push_back(it->second);
            headers.erase(first, last);
            for (std::string& type : types) headers.emplace(kRawContentType, std::move(type));
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post("/api.php", [this](const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& reader) {
        std::string body;
        const bool read = reader([&body](const char* data, std::size_t length) {
            body.append(data, length);
            return true;
        });
        if (!read) {
            const bool tooLarge = response.status == 413;
            Send(response,
                 ErrorReply(tooLarge ? 413 : 400,
                            tooLarge ? "request body too large" : "request body not readable"));
            return;
        }
        std::vector<std::string> types;
        auto [first, last] = request.headers.equal_range(kRawContentType);
        for (auto it = first; it != last; ++it) types.push_back(it->second);
        // Held until the answer is made, so that the next in line starts as this one is sent.
        const Capacity::Turn turn(capacity);
        if (turn.entry() == Capacity::Entry::Refused) {
            Send(response, ErrorReply(options.refuseStatus, "busy"));
            if (options.retryAfter > 0) {
                response.set_header("Retry-After", std::to_string(options.retryAfter));
            }
            return;
        }
        std::optional<Reply> reply;
        if (turn.entry() == Capacity::Entry::Work) reply = Answer(types, body);
        if (reply) {
            Send(response, *reply);
        } else {
            // Stopped while in line or waiting: no rewrite, only a 503 as the connection closes.
            response.status = 503;
        }
    });

    server.Get("/standin/counts", [this](const httplib::Request&, httplib::Response& response) {
        Send(response, Reply{200, std::string(kJsonType), CountsJson(capacity.Counts())});
    });

    server.Get("/gg/index\\.html|/gg/you\\.html|/api/api\\.docx",
               [](const httplib::Request& request, httplib::Response& response) {
                   const std::optional<Asset> asset = FindAsset(request.path);
                   if (!asset) {
                       response.status = 404;
                       return;
                   }
                   response.set_content(asset->bytes.data(), asset->bytes.size(),
                                        std::string(asset->contentType));
               });

    // Whatever httplib answers by itself (no such path, a malformed request) also goes out as
    // a JSON error; replies that already have a body keep it.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                     httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const Reply reply = ErrorReply(
            response.status,
            response.status == 404 ? "no such path" : "HTTP " + std::to_string(response.status));
        response.set_content(reply.body, reply.contentType);
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, const std::exception_ptr&) {
            Send(response, ErrorReply(500, "internal error"));
        });
}

StandinServer::StandinServer(ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

StandinServer::~StandinServer() { Stop(); }

bool IsLoopbackAddress(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

int StandinServer::Start() {
    Impl& impl = *impl_;
    if (impl.thread.joinable() || !IsLoopbackAddress(impl.options.address)) return -1;
    const std::string& address = impl.options.address;
    int port = impl.options.port;
    if (port == 0) {
        port = impl.server.bind_to_any_port(address);
    } else if (!impl.server.bind_to_port(address, port)) {
        port = -1;
    }
    if (port <= 0) return -1;
    // httplib listens with a backlog of 5, fixed when the library was built; a second listen()
    // on the bound socket only widens it.
    if (impl.listener >= 0) ::listen(impl.listener, impl.options.backlog);

    impl.finished = false;
    impl.stopping = false;
    impl.capacity.Restart();
    impl.thread = std::thread([&impl] {
        impl.server.listen_after_bind();
        impl.finished = true;
    });
    // stop() is ignored until the accept loop runs, so Start returns only once it does.
    while (!impl.server.is_running() && !impl.finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return port;
}

CapacityCounts StandinServer::Counts() const { return impl_->capacity.Counts(); }

void StandinServer::Stop() {
    Impl& impl = *impl_;
    if (!impl.thread.joinable()) return;
    impl.stopping = true;
    impl.capacity.Stop();
    impl.server.stop();
    impl.thread.join();
}

}  // namespace standin
