// Many HTTP or HTTPS exchanges driven from one thread over the process's HTTP library, with
// the connections to a server kept open from one exchange to the next. This, with the socket
// opener of open_socket.h, is the only place that knows that library; everything above it
// speaks Text and Bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/size_limits.h"
#include "text/types.h"
#include "web/http_client.h"

// Limits of one exchange, its own (nothing process-wide).
struct HttpLimits {
    std::chrono::milliseconds connect = kConnectTimeout;  // opening the connection, TLS included
    // An open exchange without a byte moving (a whole head line, body bytes, or request bytes
    // sent); 0: none.
    std::chrono::milliseconds stall = kStallTimeout;
    std::chrono::milliseconds total{0};  // the whole exchange, redirects included; 0: none
    std::size_t replyLimit = base::kMaxReplyBytes;  // largest reply body taken
};

// Exchanges under way at once, each with its own request, body and limits, all on one thread
// (only Wake may be called from another). Each ends exactly as PerformHttp would end it; its
// end is handed out by Run. Thousands may be under way: a turn of Run serves only the sockets
// that are ready (socket_poller.h), and the clocks of their limits are looked at together, every
// 50 ms at most, and only when one of them may have run out.
class HttpExchanges {
public:
    using Id = std::uint64_t;  // never 0

    HttpExchanges();
    // Abandons what is under way, reporting nothing.
    ~HttpExchanges();
    HttpExchanges(const HttpExchanges&) = delete;
    HttpExchanges& operator=(const HttpExchanges&) = delete;

    // Starts an exchange; `body` is what a POST or HEAD sends (request.body is not used, nor
    // are request.cancel and request.cancelWakes: see Abort), held by the exchange for its
    // life. 0 when it cannot be set up (a stray line break, the library refusing it): nothing
    // was sent then.
    Id Start(const HttpRequest& request, Bytes body, const HttpLimits& limits);
    // Ends the exchange as Cancelled, with what arrived of its reply; a later Run reports it.
    // No effect on an id that is not under way.
    void Abort(Id id);

    struct Ended {
        Id id = 0;
        HttpResponse response;
        std::chrono::steady_clock::duration took{};  // from Start to its end
    };
    // Drives every exchange: waits at most `wait` for their sockets (or a Wake, or the next
    // look at their clocks), does what the library has to do, and returns the exchanges that
    // ended since the last call, possibly none. It does not wait when one has ended already.
    std::vector<Ended> Run(std::chrono::milliseconds wait);
    // Ends the wait of a Run under way, or else of the next one, at once. Thread-safe.
    void Wake();
    // The exchanges under way: started, and neither ended nor aborted.
    std::size_t Count() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
